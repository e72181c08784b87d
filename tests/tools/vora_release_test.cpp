// The release builder, checked by reading what it publishes back the way the
// launcher and a static server do: the version answer as JSON, the update list
// as XML, the packages with minizip's reader, every URL as a file below the
// served directory.

#include <gtest/gtest.h>
#include <json/json.h>
#include <minizip/unzip.h>
#include <pugixml.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/trust/release_signature.h"
#include "support/temp_dir.h"
#include "vora-release/release_builder.h"
#include "vora-release/release_url.h"
#include "vora-release/signing_key.h"
#include "vora-release/source_tree.h"

namespace fs = std::filesystem;
using test_support::TempDir;
using vora_release::PublishOptions;
using vora_release::PublishResult;

namespace {

constexpr char kBaseUrl[] = "http://127.0.0.1:18790/cdn/";

std::string md5_of(const std::string& bytes) {
  char hex[32];
  if (!kx_common::md5_buffer_hex(hex, bytes.data(), bytes.size())) return {};
  return std::string(hex, sizeof(hex));
}

std::string md5_of_file(const fs::path& path) {
  return kx_common::string_helper::wide_to_utf8(kx_common::file_md5_hex(path.wstring()));
}

std::string random_bytes(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

std::string text_bytes(std::size_t count) {
  std::string text;
  for (int line = 0; text.size() < count; ++line) text += "line " + std::to_string(line) + " of the sample\n";
  text.resize(count);
  return text;
}

struct ZipItem {
  std::string content;
  unsigned long method = 0;
  unsigned mode = 0;
};

// Every entry of an archive, read with minizip's reader.
std::map<std::string, ZipItem> read_zip(const fs::path& path) {
  std::map<std::string, ZipItem> items;
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return items;
  for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    char name[1024];
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) break;
    ZipItem item;
    item.method = info.compression_method;
    item.mode = static_cast<unsigned>(info.external_fa >> 16);
    if (unzOpenCurrentFile(zip) == UNZ_OK) {
      char buffer[65536];
      for (int n; (n = unzReadCurrentFile(zip, buffer, sizeof(buffer))) > 0;) item.content.append(buffer, n);
      EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << name << ": CRC mismatch";
    }
    items[name] = std::move(item);
  }
  unzClose(zip);
  return items;
}

// The file a static server rooted at `root` answers for `url`.
fs::path served_file(const fs::path& root, const std::string& url) {
  EXPECT_EQ(url.rfind(kBaseUrl, 0), 0u) << url;
  std::string path = url.substr(std::string(kBaseUrl).size()), decoded;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      decoded += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  return root / decoded;
}

struct ListItem {
  std::string n, m, url, l, tp;
};

std::vector<ListItem> section_items(const pugi::xml_node& root, const char* section) {
  std::vector<ListItem> items;
  for (pugi::xml_node item : root.child(section).children())
    items.push_back({item.child_value("N"), item.child_value("M"), item.child_value("URL"),
                     item.child_value("L"), item.child_value("TP")});
  return items;
}

Json::Value read_json(const fs::path& path) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string text = test_support::read_file(path), errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
  return value;
}

// A product and a runtime directory with the kinds of names and contents a
// real release has.
struct SampleRelease {
  TempDir dir{"vora-release-test"};
  std::map<std::string, std::string> product = {
      {"divedezavaduded.exe", "launcher build 1"},
      {"runvane.exe", "client build 1"},
      {"data/readme.txt", "plain text"},
      {"资源/图标 #1.png", "icon"},
      {"data/empty.cfg", ""},
  };
  std::map<std::string, std::string> runtime = {
      {"cef/libcef.so", random_bytes(4096, 3)},
      {"cef/locales/zh-CN.pak", text_bytes(20000)},
  };

  // `large`: with the two files of several MiB that exercise compression.
  explicit SampleRelease(bool large = true) {
    if (large) {
      product["data/big text.log"] = text_bytes(3 << 20);         // deflated past the in-memory limit
      product["data/media/clip.bin"] = random_bytes(9 << 20, 7);  // incompressible: stored
    }
    for (const auto& [name, bytes] : product) dir.write("product/" + name, bytes);
    for (const auto& [name, bytes] : runtime) dir.write("runtime/" + name, bytes);
    fs::create_directories(dir.path() / "product/logs/empty");
    ::chmod((dir.path() / "product/runvane.exe").c_str(), 0755);
  }

  PublishOptions options(std::int64_t version = 1811) const {
    PublishOptions o;
    o.product_dir = dir.path() / "product";
    o.runtime_dir = dir.path() / "runtime";
    o.output_dir = dir.path() / "www";
    o.base_url = kBaseUrl;
    o.version = version;
    o.minimum_version = 1810;
    o.announce = true;
    o.notes = "修复了若干问题\n第二行";
    return o;
  }
};

}  // namespace

TEST(VoraRelease, PublishedTreeReadsBackAsTheLauncherSeesIt) {
  SampleRelease sample;
  PublishResult result = vora_release::publish_release(sample.options());
  ASSERT_TRUE(result.ok) << result.error;
  const fs::path www = sample.dir.path() / "www";

  // The version answer sits at the service path and names the new list.
  Json::Value answer = read_json(www / "kq-version/version/upgrade");
  const Json::Value& data = answer["retData"];
  EXPECT_EQ(data["version"].asInt(), 1811);
  EXPECT_EQ(data["isUpdate"].asInt(), 1);
  EXPECT_EQ(data["content"].asString(), "修复了若干问题\n第二行");
  EXPECT_EQ(data["metaXml"].asString(), std::string(kBaseUrl) + "releases/1811/update.xml");
  EXPECT_EQ(served_file(www, data["metaXml"].asString()), www / "releases/1811/update.xml");

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((www / "releases/1811/update.xml").c_str()));
  pugi::xml_node root = doc.document_element();
  ASSERT_STREQ(root.first_child().name(), "ZipFiles");  // packages come first
  ASSERT_STREQ(root.first_child().next_sibling().name(), "Product");

  // Packages: sizes and MD5s of the served archives; each unpacks to its input.
  auto packages = section_items(root, "ZipFiles");
  ASSERT_EQ(packages.size(), 2u);
  const std::map<std::string, std::string>* inputs[] = {&sample.product, &sample.runtime};
  for (std::size_t p = 0; p < 2; ++p) {
    const ListItem& item = packages[p];
    EXPECT_EQ(item.n, p == 0 ? "product.zip" : "third_party.zip");
    EXPECT_EQ(item.tp, p == 0 ? "0" : "1");
    fs::path served = served_file(www, item.url);
    EXPECT_EQ(item.m, md5_of_file(served));
    EXPECT_EQ(item.l, std::to_string(fs::file_size(served)));
    auto entries = read_zip(served);
    for (const auto& [name, bytes] : *inputs[p]) {
      ASSERT_TRUE(entries.count(name)) << name;
      EXPECT_EQ(entries[name].content, bytes) << name;
    }
    if (p == 0) {
      EXPECT_EQ(entries.size(), sample.product.size() + 1);  // and the empty directory
      EXPECT_TRUE(entries.count("logs/empty/"));
      EXPECT_EQ(entries["runvane.exe"].mode & 0777, 0755u);
      EXPECT_EQ(entries["data/readme.txt"].mode & 0777, 0644u);
      EXPECT_EQ(entries["data/big text.log"].method, 8u);     // deflated
      EXPECT_EQ(entries["data/media/clip.bin"].method, 0u);   // stored
    }
  }

  // Single files: every non-empty input, "\" separators, upper-case MD5 of the
  // content, the exact size, and a URL that serves exactly those bytes.
  auto files = section_items(root, "Product");
  std::map<std::string, ListItem> by_name;
  for (const auto& item : files) by_name[item.n] = item;
  EXPECT_EQ(files.size(), sample.product.size() - 1 + sample.runtime.size());  // the empty file is left out
  for (int p = 0; p < 2; ++p) {
    for (const auto& [name, bytes] : *inputs[p]) {
      std::string list_name = vora_release::to_list_name(name);
      if (bytes.empty()) {
        EXPECT_FALSE(by_name.count(list_name)) << name;
        continue;
      }
      ASSERT_TRUE(by_name.count(list_name)) << name;
      const ListItem& item = by_name[list_name];
      EXPECT_EQ(item.m, md5_of(bytes)) << name;
      EXPECT_EQ(item.l, std::to_string(bytes.size())) << name;
      EXPECT_EQ(item.tp, p == 0 ? "0" : "1") << name;
      EXPECT_EQ(test_support::read_file(served_file(www, item.url)), bytes) << item.url;
    }
  }
  EXPECT_EQ(by_name["资源\\图标 #1.png"].url,
            std::string(kBaseUrl) + "releases/1811/files/product/%E8%B5%84%E6%BA%90/%E5%9B%BE%E6%A0%87%20%231.png");
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_NE(result.warnings[0].find("data/empty.cfg"), std::string::npos);

  // No staging or spill files stay behind.
  for (const auto& entry : fs::directory_iterator(www / "releases"))
    EXPECT_EQ(entry.path().filename(), "1811");
  EXPECT_FALSE(fs::exists(www / "releases/1811/.work"));
}

TEST(VoraRelease, OutputDoesNotDependOnTheNumberOfThreads) {
  SampleRelease sample;
  PublishOptions one = sample.options();
  one.threads = 1;
  one.output_dir = sample.dir.path() / "one";
  PublishOptions many = sample.options();
  many.threads = 5;
  many.output_dir = sample.dir.path() / "many";
  ASSERT_TRUE(vora_release::publish_release(one).ok);
  ASSERT_TRUE(vora_release::publish_release(many).ok);
  for (const char* file : {"kq-version/version/upgrade", "releases/1811/update.xml",
                           "releases/1811/product.zip", "releases/1811/third_party.zip"}) {
    EXPECT_EQ(test_support::read_file(one.output_dir / file), test_support::read_file(many.output_dir / file))
        << file;
  }
}

TEST(VoraRelease, NewerReleaseKeepsTheOlderOneAndTakesOverTheVersionAnswer) {
  SampleRelease sample;
  PublishOptions first = sample.options(1811);
  first.runtime_dir.clear();
  first.announce = false;
  first.notes.clear();
  ASSERT_TRUE(vora_release::publish_release(first).ok);
  const fs::path www = sample.dir.path() / "www";
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((www / "releases/1811/update.xml").c_str()));
  ASSERT_EQ(section_items(doc.document_element(), "ZipFiles").size(), 1u);  // no runtime package
  EXPECT_EQ(read_json(www / "kq-version/version/upgrade")["retData"]["isUpdate"].asInt(), 0);

  sample.dir.write("product/runvane.exe", "client build 2");
  ASSERT_TRUE(vora_release::publish_release(sample.options(1812)).ok);
  Json::Value answer = read_json(www / "kq-version/version/upgrade");
  EXPECT_EQ(answer["retData"]["version"].asInt(), 1812);
  EXPECT_EQ(answer["retData"]["metaXml"].asString(), std::string(kBaseUrl) + "releases/1812/update.xml");
  EXPECT_EQ(test_support::read_file(www / "releases/1811/files/product/runvane.exe"), "client build 1");
  EXPECT_EQ(test_support::read_file(www / "releases/1812/files/product/runvane.exe"), "client build 2");

  // The same version again is refused and changes nothing.
  PublishResult again = vora_release::publish_release(sample.options(1812));
  EXPECT_FALSE(again.ok);
  EXPECT_NE(again.error.find("already published"), std::string::npos) << again.error;
  EXPECT_EQ(read_json(www / "kq-version/version/upgrade")["retData"]["version"].asInt(), 1812);
}

TEST(VoraRelease, FollowsLinksThatStayInsideTheInput) {
  SampleRelease sample(false);
  const fs::path product = sample.dir.path() / "product";
  fs::create_symlink("readme.txt", product / "data/readme-link.txt");
  fs::create_directory_symlink("../data", product / "logs/data-link");
  PublishResult result = vora_release::publish_release(sample.options());
  ASSERT_TRUE(result.ok) << result.error;
  auto entries = read_zip(sample.dir.path() / "www/releases/1811/product.zip");
  EXPECT_EQ(entries["data/readme-link.txt"].content, "plain text");
  EXPECT_EQ(entries["logs/data-link/readme.txt"].content, "plain text");
  EXPECT_EQ(test_support::read_file(sample.dir.path() / "www/releases/1811/files/product/data/readme-link.txt"),
            "plain text");
}

// Unsafe or unusable input: a clear reason, and nothing published at all.
TEST(VoraRelease, RefusesUnsafeInputAndPublishesNothing) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& root, PublishOptions&)> prepare;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"link to a file outside", [](const fs::path& r, PublishOptions&) {
         fs::create_symlink("/etc/hostname", r / "product/data/host"); }, "leads outside"},
      {"link to a directory outside", [](const fs::path& r, PublishOptions&) {
         fs::create_directory_symlink(r / "runtime", r / "product/rt"); }, "leads outside"},
      {"dangling link", [](const fs::path& r, PublishOptions&) {
         fs::create_symlink("missing.txt", r / "product/data/gone"); }, "points to nothing"},
      {"link loop", [](const fs::path& r, PublishOptions&) {
         fs::create_directory_symlink("..", r / "product/data/up"); }, "loops back"},
      {"backslash in a name", [](const fs::path& r, PublishOptions&) {
         std::ofstream(r / "product/data\\..\\..\\evil.txt") << "x"; }, "backslash"},
      {"drive prefix", [](const fs::path& r, PublishOptions&) {
         std::ofstream(r / "product/C:evil.txt") << "x"; }, "drive letter"},
      {"package-like name", [](const fs::path& r, PublishOptions&) {
         std::ofstream(r / "product/data/skins.zip") << "x"; }, "\".zip\""},
      {"package name in another case", [](const fs::path& r, PublishOptions&) {
         std::ofstream(r / "product/PRODUCT.ZIP") << "x"; }, "release package"},
      {"name that is not UTF-8", [](const fs::path& r, PublishOptions&) {
         std::ofstream(r / "product/bad\xff.txt") << "x"; }, "not UTF-8"},
      {"control character", [](const fs::path& r, PublishOptions&) {
         std::ofstream(r / "product/line\nbreak.txt") << "x"; }, "control character"},
      {"special file", [](const fs::path& r, PublishOptions&) {
         ASSERT_EQ(::mkfifo((r / "product/pipe").c_str(), 0600), 0); }, "neither a regular file"},
      {"runtime name meets a product file", [](const fs::path& r, PublishOptions&) {
         std::ofstream(r / "runtime/runvane.exe") << "x"; }, "name of a product file"},
      {"runtime file below a product file's name", [](const fs::path& r, PublishOptions&) {
         fs::create_directories(r / "runtime/runvane.exe");
         std::ofstream(r / "runtime/runvane.exe/x") << "x"; }, "lies below the product file"},
      {"output inside the product", [](const fs::path& r, PublishOptions& o) {
         o.output_dir = r / "product/www"; }, "overlap"},
      {"runtime inside the product", [](const fs::path& r, PublishOptions& o) {
         o.runtime_dir = r / "product/data"; }, "overlap"},
      {"empty product", [](const fs::path& r, PublishOptions& o) {
         fs::create_directories(r / "nothing/sub");
         o.product_dir = r / "nothing"; }, "holds no file"},
      {"missing product", [](const fs::path& r, PublishOptions& o) {
         o.product_dir = r / "missing"; }, "not a directory"},
      {"base URL without scheme", [](const fs::path&, PublishOptions& o) {
         o.base_url = "127.0.0.1:18790/"; }, "http://"},
      {"base URL with credentials", [](const fs::path&, PublishOptions& o) {
         o.base_url = "https://user:secret@cdn.example.com/"; }, "user part"},
      {"base URL with a query", [](const fs::path&, PublishOptions& o) {
         o.base_url = "https://cdn.example.com/?a=1"; }, "query"},
      {"version below the launcher's", [](const fs::path&, PublishOptions& o) {
         o.version = 1809; }, "below 1810"},
      {"version out of range", [](const fs::path&, PublishOptions& o) {
         o.version = 1LL << 31; }, "whole number"},
      {"notes that are not UTF-8", [](const fs::path&, PublishOptions& o) {
         o.notes = "caf\xe9"; }, "not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SampleRelease sample(false);
    PublishOptions options = sample.options();
    c.prepare(sample.dir.path(), options);
    PublishResult result = vora_release::publish_release(options);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
    EXPECT_TRUE(result.files.empty());
    EXPECT_FALSE(fs::exists(options.output_dir / "kq-version"));
    EXPECT_FALSE(fs::exists(options.output_dir / "releases/1811"));
    std::error_code ec;
    if (fs::exists(options.output_dir / "releases", ec)) {
      EXPECT_TRUE(fs::is_empty(options.output_dir / "releases")) << "staging left behind";
    }
  }
}

TEST(VoraRelease, UrlTextRules) {
  std::string error;
  EXPECT_EQ(vora_release::normalize_base_url("http://127.0.0.1:18790", error), "http://127.0.0.1:18790/");
  EXPECT_EQ(vora_release::normalize_base_url("https://cdn.example.com/vora/", error), "https://cdn.example.com/vora/");
  for (const char* bad : {"ftp://x/", "http://", "http:///path", "http://a b/", "http://x/\x01", "https://x/#f"}) {
    EXPECT_EQ(vora_release::normalize_base_url(bad, error), "") << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  EXPECT_EQ(vora_release::escape_url_path("a b/c#d?e%f/~x-y_z.1"), "a%20b/c%23d%3Fe%25f/~x-y_z.1");
  EXPECT_EQ(vora_release::escape_url_path("é"), "%C3%A9");
}

// Runs the built vora-release with `args` (shell words); its exit code, with
// stdout and stderr together in `output`.
int run_tool(const std::string& args, std::string& output) {
  const std::string tool = (test_support::build_dir() / "bin/vora-release").native();
  std::string command = "'" + tool + "' " + args + " 2>&1";
  output.clear();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) output.append(buffer, n);
  int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The command: exit 0 and a summary on success, 1 and the reason on refusal,
// 2 and one line naming the mistake on a malformed command line; -h, --help
// and --version answer on stdout.
TEST(VoraRelease, CommandLineExitCodes) {
  SampleRelease sample(false);
  const std::string root = sample.dir.path().native();
  auto run = run_tool;
  const std::string common = "--product '" + root + "/product' --base-url http://127.0.0.1:18790 --out '" + root + "/www'";
  std::string output;
  sample.dir.write("notes.txt", "第一行\n");
  EXPECT_EQ(run(common + " --release 1811 --announce --notes-file '" + root + "/notes.txt'", output), 0) << output;
  EXPECT_NE(output.find("published release 1811"), std::string::npos) << output;
  EXPECT_EQ(output.find("signature"), std::string::npos) << "unsigned without --sign-key: " << output;
  EXPECT_FALSE(fs::exists(sample.dir.path() / "www/releases/1811/update.xml.sig"));
  EXPECT_EQ(read_json(sample.dir.path() / "www/kq-version/version/upgrade")["retData"]["content"].asString(), "第一行\n");

  EXPECT_EQ(run(common + " --release 1700", output), 1);
  EXPECT_NE(output.find("refused: internal version 1700 is below"), std::string::npos) << output;
  for (const std::string& bad : {common, common + " --release 12x", common + " --release 1812 --bogus",
                                 common + " --release 1812 --notes a --notes-file b", common + " --release",
                                 common + " --release 1812 extra", std::string("keygen"), std::string("keygen --bogus")}) {
    EXPECT_EQ(run(bad, output), 2) << bad;
    EXPECT_EQ(output.rfind("vora-release: ", 0), 0u) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << "one line: " << output;
  }
  for (const char* help : {"-h", "--help", "keygen --help"}) {
    EXPECT_EQ(run(help, output), 0) << help;
    EXPECT_NE(output.find("Usage: vora-release"), std::string::npos) << output;
  }
  EXPECT_EQ(run("--version", output), 0);
  EXPECT_EQ(output, "vora-release " + std::string(VORA_TEST_PROJECT_VERSION) + "\n");

  // The old spelling of the release number still publishes, with a note.
  EXPECT_EQ(run(common + " --version 1812", output), 0) << output;
  EXPECT_NE(output.find("\"--version N\" is deprecated, use \"--release N\""), std::string::npos) << output;
  EXPECT_NE(output.find("published release 1812"), std::string::npos) << output;
}

// keygen makes a private key only its owner can read and the one-line public
// key of the build setting; it never replaces a key.
TEST(VoraRelease, KeygenWritesAPrivateKeyForItsOwnerOnly) {
  TempDir dir("vora-release-keygen");
  std::string output;
  ASSERT_EQ(run_tool("keygen --out '" + (dir.path() / "keys").native() + "'", output), 0) << output;
  struct stat info{};
  ASSERT_EQ(::stat((dir.path() / "keys/update_key.pem").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string pem = dir.read("keys/update_key.pem");
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  std::string pub = dir.read("keys/update_key.pub");
  ASSERT_FALSE(pub.empty());
  EXPECT_EQ(pub.back(), '\n');
  pub.pop_back();
  EXPECT_EQ(kx_common::release_signature::decode_public_key(pub).size(), 32u) << pub;

  EXPECT_EQ(run_tool("keygen --out '" + (dir.path() / "keys").native() + "'", output), 1);
  EXPECT_NE(output.find("never replaces"), std::string::npos) << output;
  EXPECT_EQ(dir.read("keys/update_key.pem"), pem);
  EXPECT_EQ(dir.read("keys/update_key.pub"), pub + "\n");
}

// With a signing key the list gets its signature document beside it, valid
// for exactly the published bytes, this release and this product.
TEST(VoraRelease, SignsTheUpdateListItPublishes) {
  SampleRelease sample(false);
  ASSERT_EQ(vora_release::generate_key_pair(sample.dir.path() / "keys"), "");
  vora_release::SigningKey key;
  ASSERT_EQ(key.Load(sample.dir.path() / "keys/update_key.pem"), "");
  EXPECT_EQ(key.PublicKeyText() + "\n", sample.dir.read("keys/update_key.pub"));
  PublishOptions options = sample.options(1811);
  options.signing_key = &key;
  options.product_identity = "vora_pc_client_2019";
  PublishResult result = vora_release::publish_release(options);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.signature_url, result.update_list_url + ".sig");
  const std::string list = sample.dir.read("www/releases/1811/update.xml");
  const std::string document = sample.dir.read("www/releases/1811/update.xml.sig");
  namespace rs = kx_common::release_signature;
  const std::vector<std::string> keys{rs::decode_public_key(key.PublicKeyText())};
  EXPECT_EQ(rs::check_update_list(keys, "vora_pc_client_2019", list, document, 1811).check, rs::ListCheck::kAccepted)
      << document;
  EXPECT_EQ(rs::check_update_list(keys, "vora_netbar_client8", list, document, 1811).check,
            rs::ListCheck::kBadSignature);

  vora_release::SigningKey missing;
  EXPECT_NE(missing.Load(sample.dir.path() / "keys/none.pem"), "");
  EXPECT_NE(missing.Load(sample.dir.path() / "keys/update_key.pub"), "") << "a public key is no signing key";
  EXPECT_FALSE(missing.loaded());
}

// A release below the newest published one would move every client back;
// it needs --allow-downgrade.
TEST(VoraRelease, RefusesToGoBackUnlessAllowed) {
  SampleRelease sample(false);
  ASSERT_TRUE(vora_release::publish_release(sample.options(1815)).ok);
  const std::string answer = sample.dir.read("www/kq-version/version/upgrade");
  PublishResult older = vora_release::publish_release(sample.options(1812));
  EXPECT_FALSE(older.ok);
  EXPECT_NE(older.error.find("older than release 1815"), std::string::npos) << older.error;
  EXPECT_FALSE(fs::exists(sample.dir.path() / "www/releases/1812"));
  EXPECT_EQ(sample.dir.read("www/kq-version/version/upgrade"), answer);
  EXPECT_EQ(vora_release::newest_published_release(sample.dir.path() / "www"), 1815);

  PublishOptions allowed = sample.options(1812);
  allowed.allow_downgrade = true;
  ASSERT_TRUE(vora_release::publish_release(allowed).ok);
  EXPECT_EQ(read_json(sample.dir.path() / "www/kq-version/version/upgrade")["retData"]["version"].asInt(), 1812);
  std::string output;
  const std::string root = sample.dir.path().native();
  EXPECT_EQ(run_tool("--product '" + root + "/product' --base-url http://127.0.0.1:18790 --out '" + root +
                         "/www' --release 1813",
                     output),
            1);
  EXPECT_NE(output.find("--allow-downgrade"), std::string::npos) << output;
}
