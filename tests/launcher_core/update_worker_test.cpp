// The download-and-install worker driven directly, against a release on a
// loopback server.
#include <sys/stat.h>

#include <mutex>

#include <gtest/gtest.h>

#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/settings/ini_store.h"
#include "launcher_core/digest_cache.h"
#include "launcher_core/launcher_core_wrapper.h"
#include "platform/file_identity.h"
#include "support/curl_global.h"
#include "support/http_test_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
namespace sh = kx_common::string_helper;
using namespace std::chrono_literals;
using test_support::Content;
using test_support::TempDir;

// The engine as the controller drives it: events are recorded (the last one
// in the engine's field, as the controller does).
class RecordingEngine : public LauncherCoreWrapper {
 public:
  void OnUpdateEvent(int code, std::int64_t, std::int64_t, std::int64_t) override {
    std::lock_guard<std::mutex> guard(lock_);
    last_event_ = code;
    if (code != update_event::kProgress) codes_.push_back(code);
    else ++progress_;
  }
  void SetListUrl(const std::string& url) { update_list_url_ = url; }
  void SetGray(int gray) { gray_update_ = gray; }
  std::vector<int> codes() {
    std::lock_guard<std::mutex> guard(lock_);
    return codes_;
  }
  int progress() {
    std::lock_guard<std::mutex> guard(lock_);
    return progress_;
  }

 private:
  std::mutex lock_;
  std::vector<int> codes_;
  int progress_ = 0;
};

// Upper-case MD5 of all the bytes (archives hold zero bytes).
std::string md5_of(const std::string& bytes) {
  char out[32];
  if (!kx_common::md5_buffer_hex(out, bytes.data(), bytes.size())) return {};
  return std::string(out, 32);
}

struct File {
  std::string name;  // as listed, "\" between directories
  std::string content;
  int runtime = 0;
  bool serve = true;              // false: the server answers 404
  std::string listed_md5 = "";    // empty: the content's
};

class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::ensure_curl_initialized();
    fs::create_directories(app_);
  }

  // Publishes `files` on the server (started here) and their list.
  void Publish(const std::vector<File>& files) {
    for (std::size_t i = 0; i < files.size(); ++i)
      if (files[i].serve) server_.ServeFile("/files/" + std::to_string(i), Content::FromString(files[i].content));
    server_.routes().Get("/update.xml", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(list_, "text/xml");
    });
    ASSERT_TRUE(server_.Start());
    std::string zips, product;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const File& f = files[i];
      const std::string path = "/files/" + std::to_string(i);
      const std::string md5 = f.listed_md5.empty() ? md5_of(f.content) : f.listed_md5;
      const std::string item = "<I><N>" + f.name + "</N><M>" + md5 + "</M><URL>" + server_.url(path) + "</URL><L>" +
                               std::to_string(f.content.size()) + "</L><TP>" + std::to_string(f.runtime) +
                               "</TP></I>";
      (f.name.find(".zip") != std::string::npos ? zips : product) += item;
    }
    list_ = "<R><ZipFiles>" + zips + "</ZipFiles><Product>" + product + "</Product></R>";
  }

  void InitEngine(bool with_runtime) {
    const std::string runtime = with_runtime ? runtime_.string() : std::string();
    ASSERT_TRUE(engine_.Init(R"({"version":1810,"third_party_path":")" + runtime + "\"}", test_support::to_wide(app_)));
    engine_.SetListUrl(server_.url("/update.xml"));
  }

  // Starts the worker and waits for it to end; whether it was started.
  bool RunWorker() {
    bool started = engine_.StartUpdateWorker();
    engine_.WaitForWorker();
    return started;
  }

  std::size_t Requests(std::size_t index) { return server_.requests_for("/files/" + std::to_string(index)).size(); }
  std::string Config(const wchar_t* section, const wchar_t* key) {
    return sh::wide_to_utf8(kx_common::ini_helper::read_string(engine_.config_file(), section, key, L"<none>", 64));
  }

  TempDir dir_{"worker ü"};
  fs::path app_ = dir_.path() / "app 目录";
  fs::path runtime_ = dir_.path() / "data" / "vora_cef";
  test_support::LogCapture log_;
  std::string list_;
  test_support::HttpTestServer server_;
  RecordingEngine engine_;
};

TEST_F(Worker, InstallsSingleFilesWithTheirDirectories) {
  // No runtime directory: every listed file is installed on its own.
  Publish({{"runvane.exe", "\x7F" "ELF client v2"}, {"data\\skin\\a.png", "png"}, {"run.sh", "#!/bin/sh\n"}});
  dir_.write("app 目录/data/skin/a.png", "old png");
  chmod((app_ / "data/skin/a.png").c_str(), 0600);
  InitEngine(false);
  ASSERT_TRUE(RunWorker());
  EXPECT_EQ(engine_.codes(), (std::vector<int>{update_event::kFinished})) << log_.text();
  EXPECT_GE(engine_.progress(), 4) << "the start and progress of three downloads";
  EXPECT_EQ(dir_.read("app 目录/runvane.exe"), "\x7F" "ELF client v2");
  EXPECT_EQ(dir_.read("app 目录/data/skin/a.png"), "png");
  EXPECT_EQ(dir_.read("app 目录/update/data/skin/a.png"), "png") << "downloads stay in the update folder";
  auto mode = [&](const char* name) {
    struct stat info {};
    stat((app_ / name).c_str(), &info);
    return info.st_mode & 0777;
  };
  EXPECT_EQ(mode("runvane.exe"), 0755u) << "a program is executable";
  EXPECT_EQ(mode("run.sh"), 0755u);
  EXPECT_EQ(mode("data/skin/a.png"), 0600u) << "a replaced file keeps its mode";
  EXPECT_EQ(engine_.finished_bytes(), engine_.total_bytes());
  EXPECT_EQ(Config(L"AutoUpdate", L"GrayState"), "0");
  EXPECT_EQ(Config(L"Install", L"flag"), "<none>") << "no runtime directory, no Install flag";
  for (const auto& entry : fs::directory_iterator(app_))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  // The next filter need not read what was just installed.
  DigestCache cache(DigestCache::PathFor(test_support::to_wide(app_)), test_support::to_wide(app_));
  ASSERT_TRUE(cache.Load());
  const std::string installed = (app_ / "data/skin/a.png").string();
  EXPECT_EQ(cache.Lookup(installed, *platform::regular_file_identity(installed)), sh::utf8_to_wide(md5_of("png")));
}

TEST_F(Worker, FailedDownloadStopsEverythingAndARetryFetchesOnlyWhatIsMissing) {
  Publish({{"one.dat", "first file"}, {"two.dat", "second", 0, false}, {"three.dat", "third file"}});
  InitEngine(false);
  ASSERT_TRUE(RunWorker());
  EXPECT_EQ(engine_.codes(), (std::vector<int>{update_event::kFailed}));
  EXPECT_EQ(Requests(0), 2u) << "length probe and transfer";
  EXPECT_EQ(Requests(2), 0u) << "the third file is not downloaded";
  EXPECT_FALSE(fs::exists(app_ / "one.dat")) << "nothing is installed";
  EXPECT_EQ(engine_.finished_bytes(), 10);
  EXPECT_EQ(Config(L"AutoUpdate", L"GrayState"), "<none>");

  // The second file appears; the retry keeps the first download.
  server_.Stop();
  test_support::HttpTestServer again;
  std::vector<File> files = {{"one.dat", "first file"}, {"two.dat", "second"}, {"three.dat", "third file"}};
  std::string product;
  for (std::size_t i = 0; i < files.size(); ++i) {
    again.ServeFile("/files/" + std::to_string(i), Content::FromString(files[i].content));
    product += "<I><N>" + files[i].name + "</N><M>" + md5_of(files[i].content) + "</M><URL>" +
               "http://127.0.0.1:" + std::to_string(server_.port()) + "/files/" + std::to_string(i) + "</URL><L>" +
               std::to_string(files[i].content.size()) + "</L></I>";
  }
  again.ServeFile("/update.xml", Content::FromString("<R><Product>" + product + "</Product></R>"));
  ASSERT_TRUE(again.Start(server_.port()));
  ASSERT_TRUE(RunWorker());
  EXPECT_EQ(engine_.codes(), (std::vector<int>{update_event::kFailed, update_event::kFinished}));
  EXPECT_EQ(again.requests_for("/files/0").size(), 0u) << "complete from the first attempt";
  EXPECT_EQ(engine_.finished_bytes(), 6 + 10) << "the kept file is not counted";
  EXPECT_EQ(dir_.read("app 目录/one.dat"), "first file");
  EXPECT_EQ(dir_.read("app 目录/three.dat"), "third file");
}

TEST_F(Worker, WrongDigestIsAFailure) {
  Publish({{"one.dat", "content", 0, true, std::string(32, 'A')}});
  InitEngine(false);
  ASSERT_TRUE(RunWorker());
  EXPECT_EQ(engine_.codes(), (std::vector<int>{update_event::kFailed}));
  EXPECT_FALSE(fs::exists(app_ / "update" / "one.dat")) << "the wrong file is deleted";
  EXPECT_FALSE(fs::exists(app_ / "one.dat"));
}

TEST_F(Worker, FileThatCannotBeReplacedStopsTheInstall) {
  // An installed product (a.dat exists) updated file by file; b.dat's place
  // is taken by a directory, so it cannot be replaced.
  Publish({{"product.zip", "PK"}, {"a.dat", "a v2"}, {"b.dat", "b v2"}, {"c.dat", "c v2"}});
  dir_.write("app 目录/a.dat", "a v1");
  fs::create_directories(app_ / "b.dat" / "inside");
  InitEngine(true);
  ASSERT_TRUE(RunWorker());
  EXPECT_EQ(engine_.codes(), (std::vector<int>{update_event::kFailed}));
  EXPECT_EQ(Requests(0), 0u) << "the installed product takes no package";
  EXPECT_EQ(dir_.read("app 目录/a.dat"), "a v2") << "entries before the failure stay installed";
  EXPECT_TRUE(fs::is_directory(app_ / "b.dat"));
  EXPECT_FALSE(fs::exists(app_ / "c.dat"));
  EXPECT_EQ(Config(L"Install", L"flag"), "<none>");
  EXPECT_EQ(Config(L"AutoUpdate", L"GrayState"), "<none>");
}

TEST_F(Worker, PackagesUnpackIntoTheirDirectories) {
  const fs::path build = dir_.path() / "zips";
  fs::create_directories(build);
  ASSERT_TRUE(test_support::write_zip(build / "product.zip", {{"runvane.exe", "\x7F" "ELF client"},
                                                              {"res/skin/a.png", "png"},
                                                              {"../escape.txt", "outside"}}));
  ASSERT_TRUE(test_support::write_zip(build / "third_party.zip",
                                      {{"cef/libcef.so", "cef"},
                                       {"/etc/evil", "abs"},
                                       {"cef/link", "/etc/passwd", test_support::kSymlink | 0777}}));
  Publish({{"product.zip", test_support::read_file(build / "product.zip")},
           {"third_party.zip", test_support::read_file(build / "third_party.zip"), 1},
           {"runvane.exe", "single", 0},
           {"cef\\libcef.so", "single", 1}});
  InitEngine(true);
  ASSERT_TRUE(RunWorker());
  EXPECT_EQ(engine_.codes(), (std::vector<int>{update_event::kFinished})) << log_.text();
  EXPECT_EQ(dir_.read("app 目录/runvane.exe"), "\x7F" "ELF client");
  EXPECT_EQ(dir_.read("app 目录/res/skin/a.png"), "png");
  EXPECT_EQ(dir_.read("data/vora_cef/cef/libcef.so"), "cef");
  EXPECT_FALSE(fs::exists(dir_.path() / "escape.txt"));
  EXPECT_FALSE(fs::exists(app_.parent_path() / "escape.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(runtime_ / "cef" / "link"))) << "no links are made";
  EXPECT_TRUE(fs::exists(app_ / "update" / "product.zip")) << "archives stay in the update folder";
  EXPECT_EQ(Config(L"Install", L"flag"), "1");
}

TEST_F(Worker, PackageThatCannotBeUnpackedIsAFailure) {
  // The listed digest matches the bytes, so the download succeeds; the bytes
  // are no archive, so nothing can be installed from them.
  Publish({{"product.zip", "this is not a zip archive"}});
  InitEngine(true);
  ASSERT_TRUE(RunWorker());
  EXPECT_EQ(engine_.codes(), (std::vector<int>{update_event::kFailed})) << log_.text();
  EXPECT_TRUE(log_.contains("unpack package failed")) << log_.text();
  EXPECT_EQ(Config(L"Install", L"flag"), "<none>");
}

TEST_F(Worker, NothingToDownloadStartsNoWorker) {
  Publish({{"one.dat", "same"}});
  dir_.write("app 目录/one.dat", "same");
  InitEngine(false);
  EXPECT_FALSE(RunWorker());
  EXPECT_TRUE(engine_.codes().empty());
  EXPECT_EQ(engine_.progress(), 0);
}

TEST_F(Worker, GrayReleaseIsRecordedAfterSuccess) {
  Publish({{"one.dat", "gray"}});
  InitEngine(false);
  engine_.SetGray(1);
  ASSERT_TRUE(RunWorker());
  EXPECT_EQ(Config(L"AutoUpdate", L"GrayState"), "1");
  EXPECT_EQ(Config(L"AutoUpdate", L"GrayUpdate"), "1");
}

}  // namespace
