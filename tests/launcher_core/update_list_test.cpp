/*
 * Checks how ParseUpdateList turns a release list into the engine's update list. Each Item becomes
 * an XML element carrying the MD5 and size of its content; package items go under ZipFiles and the
 * rest under Product. An engine is set up on a temporary install directory, with or without a
 * runtime directory. The tests compare the selected names, total_bytes, target paths and the
 * CustomModulePath value left in config.ini. Packages stand in for parts not yet installed, files
 * matching their digest or a hot_update record drop out, malformed items are skipped, and the
 * declaration sets the encoding.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/settings/ini_store.h"
#include "launcher_core/launcher_core_wrapper.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

struct Item {
  std::string name;
  std::string content;  // the release's file; its size and MD5 go into the list
  int runtime = -1;     // -1: no "TP" element
  bool zip = false;     // an item of "ZipFiles"
};

std::string md5_of(const std::string& content) { return kx_common::md5_string_hex(content); }

// The size is passed as text so malformed values can be listed. An empty url leaves out the URL
// element, and a negative runtime leaves out TP.
std::string item_xml(const std::string& name, const std::string& md5, const std::string& size, int runtime,
                     const std::string& url = "http://127.0.0.1:1/f") {
  std::string xml = "<I><N>" + name + "</N><M>" + md5 + "</M>";
  if (!url.empty()) xml += "<URL>" + url + "</URL>";
  xml += "<L>" + size + "</L>";
  if (runtime >= 0) xml += "<TP>" + std::to_string(runtime) + "</TP>";
  return xml + "</I>";
}

// Each item keeps its order within its own section; the fixed declaration says UTF-8.
std::string list_xml(const std::vector<Item>& items) {
  std::string zips, product;
  for (const auto& item : items)
    (item.zip ? zips : product) +=
        item_xml(item.name, md5_of(item.content), std::to_string(item.content.size()), item.runtime);
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Release><ZipFiles>" + zips + "</ZipFiles><Product>" +
         product + "</Product></Release>";
}

class UpdateList : public ::testing::Test {
 protected:
  void Init(bool with_runtime = true) {
    fs::create_directories(app_);
    // An empty third_party_path turns the runtime directory off, and with it the choice between
    // packages and single files.
    std::string runtime = with_runtime ? runtime_.string() : std::string();
    ASSERT_TRUE(engine_.Init(R"({"version":1810,"vrlauncer_exe":"divedezavaduded.exe","third_party_path":")" +
                                 runtime + "\"}",
                             test_support::to_wide(app_)));
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : engine_.update_list()) names.push_back(kx_common::string_helper::wide_to_utf8(e.name));
    return names;
  }
  std::string Config(const char* section, const char* key) const {
    return kx_common::string_helper::wide_to_utf8(kx_common::ini_helper::read_string(
        engine_.config_file(), kx_common::string_helper::utf8_to_wide(section),
        kx_common::string_helper::utf8_to_wide(key), L"<none>", 1024));
  }

  TempDir dir_{"update list ü"};
  fs::path app_ = dir_.path() / "app 目录";
  fs::path runtime_ = dir_.path() / "data" / "vora_cef";
  LauncherCoreWrapper engine_;
};

// A release of two product files, one runtime file and both packages.
std::vector<Item> release() {
  // The sizes the totals below rely on: each package holds 10 bytes, the client 9, and each of the
  // two remaining files 6, so all five add up to 41. Runtime flag 1 marks the second package and
  // the libcef file.
  return {{"product.zip", "PK product", 0, true},
          {"third_party.zip", "PK runtime", 1, true},
          {"runvane.exe", "client v2", 0},
          {"data\\skin\\a.png", "png v2", 0},
          {"cef\\libcef.so", "cef v2", 1}};
}

TEST_F(UpdateList, FreshMachineInstallsFromThePackages) {
  Init();
  // Nothing is installed yet, so the two packages are taken instead of the three single files: 10
  // + 10 bytes.
  EXPECT_EQ(engine_.ParseUpdateList(list_xml(release())), update_type::kUpdate);
  EXPECT_EQ(Names(), (std::vector<std::string>{"product.zip", "third_party.zip"}));
  EXPECT_EQ(engine_.total_bytes(), 10 + 10);
  EXPECT_EQ(Config("General", "CustomModulePath"), "1");
  EXPECT_FALSE(fs::exists(runtime_)) << "an empty runtime directory is removed";
  const auto& product = engine_.update_list()[0];
  EXPECT_EQ(product.target_path, test_support::to_wide(app_ / "product.zip"));
  EXPECT_EQ(product.url, "http://127.0.0.1:1/f");
  EXPECT_EQ(product.md5, kx_common::string_helper::ansi_to_wide(md5_of("PK product")));
  EXPECT_TRUE(engine_.IsSelfUpdate()) << "product.zip replaces the launcher's files too";
}

TEST_F(UpdateList, InstalledMachineFetchesOnlyChangedFiles) {
  Init();
  dir_.write("app 目录/runvane.exe", "client v1");
  dir_.write("app 目录/data/skin/a.png", "png v2");     // already current
  dir_.write("data/vora_cef/cef/libcef.so", "cef v1");  // runtime part present
  // The client and libcef differ while a.png matches, so only the two changed files are listed (9
  // + 6 bytes). No package is listed because both parts are present.
  EXPECT_EQ(engine_.ParseUpdateList(list_xml(release())), update_type::kUpdate);
  EXPECT_EQ(Names(), (std::vector<std::string>{"runvane.exe", "cef\\libcef.so"}));
  EXPECT_EQ(engine_.total_bytes(), 9 + 6);
  // A runtime item's target lies under the runtime directory, with the listed backslashes turned
  // into directory levels.
  EXPECT_EQ(engine_.update_list()[1].target_path, test_support::to_wide(runtime_ / "cef" / "libcef.so"));
  EXPECT_FALSE(engine_.IsSelfUpdate());
}

TEST_F(UpdateList, InstalledPartWithoutItsPackageIsNotUpdated) {
  Init();
  dir_.write("app 目录/runvane.exe", "client v1");
  dir_.write("data/vora_cef/cef/libcef.so", "cef v1");
  auto items = release();
  // Drops both packages; with none listed, not even the changed client is selected.
  items.erase(items.begin(), items.begin() + 2);  // no packages in this list
  EXPECT_EQ(engine_.ParseUpdateList(list_xml(items)), update_type::kNothing);
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(engine_.total_bytes(), 0);
  EXPECT_EQ(Config("General", "CustomModulePath"), "0") << "no runtime entry reached the filter";
}

TEST_F(UpdateList, EverythingCurrentOrHotPatchedIsNothingToUpdate) {
  Init();
  dir_.write("app 目录/runvane.exe", "client v2");
  dir_.write("app 目录/data/skin/a.png", "patched by the client");
  dir_.write("data/vora_cef/cef/libcef.so", "cef v2");
  // A hot_update record holding the lower-case MD5 of the local bytes makes a.png count as
  // current, even though it differs from the release.
  ASSERT_TRUE(kx_common::ini_helper::write_string(
      engine_.config_file(), L"hot_update", L"data\\skin\\a.png",
      kx_common::string_helper::ansi_to_wide(kx_common::string_helper::to_lower(md5_of("patched by the client")))));
  EXPECT_EQ(engine_.ParseUpdateList(list_xml(release())), update_type::kNothing);
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(engine_.total_bytes(), 0);
  EXPECT_EQ(Config("General", "CustomModulePath"), "1") << "a runtime entry reached the filter";
}

TEST_F(UpdateList, WithoutRuntimeDirectoryNothingIsSelected) {
  Init(false);
  EXPECT_EQ(engine_.ParseUpdateList(list_xml(release())), update_type::kUpdate);
  // Without a runtime directory every item is taken as listed, packages and single files alike: 10
  // + 10 + 9 + 6 + 6 = 41.
  EXPECT_EQ(Names().size(), 5u);
  EXPECT_EQ(engine_.total_bytes(), 10 + 10 + 9 + 6 + 6);
}

TEST_F(UpdateList, UnusableItemsAreSkipped) {
  Init(false);
  const std::string md5 = md5_of("x");
  std::string product;
  // Every item but the last two breaks one rule: no URL; a size that is zero, negative or not a
  // number; a TP flag that is not a number or overflows; a name that climbs out of the install
  // directory, is absolute, has a drive letter or is empty; or an empty MD5. Each replace swaps
  // the five characters of "<TP>0" for the bad flag.
  for (const std::string& item :
       {item_xml("no-url.dll", md5, "1", 0, ""), item_xml("zero.dll", md5, "0", 0),
        item_xml("negative.dll", md5, "-5", 0), item_xml("word.dll", md5, "12abc", 0),
        item_xml("flag.dll", md5, "3", 0).replace(item_xml("flag.dll", md5, "3", 0).find("<TP>0"), 5, "<TP>x"),
        item_xml("huge-flag.dll", md5, "3", 0).replace(item_xml("huge-flag.dll", md5, "3", 0).find("<TP>0"), 5,
                                                        "<TP>99999999999"),
        item_xml("..\\..\\etc\\x", md5, "1", 0), item_xml("/abs", md5, "1", 0), item_xml("C:\\x.dll", md5, "1", 0),
        item_xml("dir\\..\\..\\up.dll", md5, "1", 0), item_xml("", md5, "1", 0), item_xml("no-md5.dll", "", "1", 0),
        item_xml("good.dll", md5, "+7", 0), item_xml("good.dll", md5, "7", 0)})
    product += item;
  const std::string xml = "<R><Product>" + product + "</Product></R>";
  EXPECT_EQ(engine_.ParseUpdateList(xml), update_type::kUpdate);
  // Duplicates stay as listed.
  EXPECT_EQ(Names(), (std::vector<std::string>{"good.dll", "good.dll"}));
  // Both good.dll entries count, the leading plus sign being accepted: 7 + 7 = 14.
  EXPECT_EQ(engine_.total_bytes(), 14);
  for (const auto& entry : engine_.update_list())
    EXPECT_EQ(entry.target_path.rfind(test_support::to_wide(app_) + L"/", 0), 0u);
}

TEST_F(UpdateList, DocumentsThatAreNotLists) {
  Init(false);
  // An HTML error page, an empty body and a bare declaration are not lists. A root with no
  // Product, or with an empty one, is a valid list with nothing in it.
  EXPECT_EQ(engine_.ParseUpdateList("<html><body>404 Not Found</body>"), update_type::kListNotXml);
  EXPECT_EQ(engine_.ParseUpdateList(""), update_type::kListNotXml);
  EXPECT_EQ(engine_.ParseUpdateList("<?xml version=\"1.0\"?>"), update_type::kListNotXml);
  EXPECT_EQ(engine_.ParseUpdateList("<R/>"), update_type::kNothing);
  EXPECT_EQ(engine_.ParseUpdateList("<R><Product/></R>"), update_type::kNothing);
}

TEST_F(UpdateList, EncodingComesFromTheDocument) {
  Init(false);
  // UTF-16LE with a byte-order mark, holding a non-ASCII name.
  const std::wstring text = L"<?xml version=\"1.0\" encoding=\"UTF-16\"?><R><Product><I><N>数据\\文件.dat</N>"
                            L"<M>ABCDEF</M><URL>http://h/f</URL><L>5</L></I></Product></R>";
  // Writes the byte-order mark, then each character low byte first. Every character here fits in
  // 16 bits, so no surrogate pairs arise.
  std::string utf16 = "\xFF\xFE";
  for (wchar_t c : text) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>((c >> 8) & 0xFF));
  }
  EXPECT_EQ(engine_.ParseUpdateList(utf16), update_type::kUpdate);
  ASSERT_EQ(engine_.update_list().size(), 1u);
  EXPECT_EQ(engine_.update_list()[0].name, L"数据\\文件.dat");
  // The backslash in the listed name becomes a directory level of the target path.
  EXPECT_EQ(engine_.update_list()[0].target_path, test_support::to_wide(app_ / "数据" / "文件.dat"));

  // A declared legacy encoding is honoured too.
  LauncherCoreWrapper latin;
  ASSERT_TRUE(latin.Init("{}", dir_.wide("latin")));
  // \xE9 is one byte in ISO-8859-1 and must decode to é rather than be read as broken UTF-8.
  EXPECT_EQ(latin.ParseUpdateList("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R><Product><I><N>caf\xE9.txt</N>"
                                  "<M>AB</M><URL>u</URL><L>1</L></I></Product></R>"),
            update_type::kUpdate);
  ASSERT_EQ(latin.update_list().size(), 1u);
  EXPECT_EQ(latin.update_list()[0].name, L"café.txt");
}

TEST_F(UpdateList, LargeListIsReadWhole) {
  Init(false);
  // About 50 MB: 300 000 items of some 170 bytes.
  std::string xml = "<R><Product>";
  const std::string md5 = md5_of("x");
  // 300 000 items of size 1 with long URLs push the text past 50 MB. The total and the last name
  // show that no item was cut off.
  for (int i = 0; i < 300000; ++i)
    xml += item_xml("dir\\file" + std::to_string(i) + ".bin", md5, "1", 0,
                    "http://127.0.0.1:18790/releases/1811/files/product/dir/file" + std::to_string(i) + ".bin");
  xml += "</Product></R>";
  ASSERT_GT(xml.size(), 50u * 1000 * 1000);
  EXPECT_EQ(engine_.ParseUpdateList(xml), update_type::kUpdate);
  EXPECT_EQ(engine_.update_list().size(), 300000u);
  EXPECT_EQ(engine_.total_bytes(), 300000);
  EXPECT_EQ(engine_.update_list().back().name, L"dir\\file299999.bin");
}

}  // namespace
