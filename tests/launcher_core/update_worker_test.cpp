// The download-and-install worker driven directly, against a release on a
// loopback server.
#include <sys/stat.h>

#include <fstream>

#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/settings/ini_store.h"
#include "launcher_core/digest_cache.h"
#include "launcher_core/launcher_core_wrapper.h"
#include "platform/file_identity.h"
#include "platform/file_lock.h"
#include "support/child_process.h"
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
  // Calls on_progress_ before taking the lock, so the hook runs on the worker's thread without
  // holding it. Every code is stored in last_event_. Progress events are only counted; any other
  // code is appended in arrival order for the tests to compare. The third argument is ignored.
  void OnUpdateEvent(int code, std::int64_t total, std::int64_t, std::int64_t) override {
    if (on_progress_ && code == update_event::kProgress) on_progress_(total);
    std::lock_guard<std::mutex> guard(lock_);
    last_event_ = code;
    if (code != update_event::kProgress) codes_.push_back(code);
    else ++progress_;
  }
  // Both setters write protected engine fields: the list URL points the worker at the test server,
  // and gray_update_ marks a gray release.
  void SetListUrl(const std::string& url) { update_list_url_ = url; }
  void SetGray(int gray) { gray_update_ = gray; }
  // Called (on the worker's thread) with each progress event's file size.
  std::function<void(std::int64_t)> on_progress_;
  // Returns a copy taken under the lock, since the worker's thread may still be appending.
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
  // The buffer holds exactly the 32 hex digits, and the string is built with that length; a failed
  // digest gives an empty string.
  char out[32];
  if (!kx_common::md5_buffer_hex(out, bytes.data(), bytes.size())) return {};
  return std::string(out, 32);
}

struct File {
  std::string name;  // as listed, "\" between directories
  std::string content;
  // Sent as each item's TP element; 1 places the file in the runtime directory.
  int runtime = 0;
  bool serve = true;              // false: the server answers 404
  std::string listed_md5 = "";    // empty: the content's
};

class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    // libcurl's global setup must run before any transfer. The app directory has to exist before
    // Init.
    test_support::ensure_curl_initialized();
    fs::create_directories(app_);
  }

  // Publishes `files` on the server (started here) and their list.
  void Publish(const std::vector<File>& files) {
    // File i is served at /files/i; a file with serve set to false gets no route, so the server
    // answers 404.
    for (std::size_t i = 0; i < files.size(); ++i)
      if (files[i].serve) server_.ServeFile("/files/" + std::to_string(i), Content::FromString(files[i].content));
    // The handler reads list_ when each request arrives, so the list built after Start below is
    // the one served.
    server_.routes().Get("/update.xml", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(list_, "text/xml");
    });
    // The server starts before the list is built, because each item's URL needs the port that
    // server_.url supplies.
    ASSERT_TRUE(server_.Start());
    std::string zips, product;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const File& f = files[i];
      const std::string path = "/files/" + std::to_string(i);
      // A listed digest that differs from the content's lets a test make verification fail.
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
    // The runtime path goes into the JSON unescaped; an empty one turns the runtime directory off.
    ASSERT_TRUE(engine_.Init(R"({"version":1810,"third_party_path":")" + runtime + "\"}", test_support::to_wide(app_)));
    engine_.SetListUrl(server_.url("/update.xml"));
  }

  // Starts the worker and waits for it to end; whether it was started.
  bool RunWorker() {
    // StartUpdateWorker returns false when the list leaves nothing to download. WaitForWorker is
    // called either way.
    bool started = engine_.StartUpdateWorker();
    engine_.WaitForWorker();
    return started;
  }

  std::size_t Requests(std::size_t index) { return server_.requests_for("/files/" + std::to_string(index)).size(); }
  std::string Config(const wchar_t* section, const wchar_t* key) {
    return sh::wide_to_utf8(kx_common::ini_helper::read_string(engine_.config_file(), section, key, L"<none>", 64));
  }

  // Members are destroyed in reverse order: engine_ goes before the server, the served list and
  // the log capture, and the temporary directory goes last.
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
  // An existing file made owner-only, to show that replacing it keeps that mode.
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
  // The client and run.sh begin with an ELF header and a shebang, and both are installed with mode
  // 0755.
  EXPECT_EQ(mode("runvane.exe"), 0755u) << "a program is executable";
  EXPECT_EQ(mode("run.sh"), 0755u);
  EXPECT_EQ(mode("data/skin/a.png"), 0600u) << "a replaced file keeps its mode";
  EXPECT_EQ(engine_.finished_bytes(), engine_.total_bytes());
  EXPECT_EQ(Config(L"AutoUpdate", L"GrayState"), "0");
  EXPECT_EQ(Config(L"Install", L"flag"), "<none>") << "no runtime directory, no Install flag";
  // No temporary name is left at the top of the install directory once the worker has ended.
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
  // The third file may have been fetched beside the others before the
  // failure was known; nothing is installed, and only what came before the
  // failure in list order is counted.
  EXPECT_FALSE(fs::exists(app_ / "one.dat")) << "nothing is installed";
  EXPECT_FALSE(fs::exists(app_ / "three.dat"));
  EXPECT_EQ(engine_.finished_bytes(), 10);
  // Gray state is written only after a successful run.
  EXPECT_EQ(Config(L"AutoUpdate", L"GrayState"), "<none>");

  // A side file of an earlier transfer that no list names any more.
  dir_.write("app 目录/update/old/gone.dat.part", "stale");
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
  const bool third_fetched_again = !again.requests_for("/files/2").empty();
  // 6 is the size of the second file; the third adds its 10 only when the first attempt had not
  // kept it.
  EXPECT_EQ(engine_.finished_bytes(), 6 + (third_fetched_again ? 10 : 0)) << "kept files are not counted";
  EXPECT_EQ(dir_.read("app 目录/one.dat"), "first file");
  EXPECT_EQ(dir_.read("app 目录/three.dat"), "third file");
  for (const auto& entry : fs::recursive_directory_iterator(app_ / "update"))
    EXPECT_NE(entry.path().extension(), ".part") << "no side file is left behind: " << entry.path();
}

TEST_F(Worker, ManyFilesDownloadTogetherAndReportInListOrder) {
  // More files than download lanes: each is fetched once (length probe and
  // transfer), installed, and reported in list order whatever order the
  // transfers ended in; each file reports progress at least once.
  std::vector<File> files;
  // Eleven files of 100 to 110 bytes, each made of a different letter, so every content and digest
  // differs.
  for (int i = 0; i < 11; ++i) files.push_back({"f" + std::to_string(i) + ".dat", std::string(100 + i, 'a' + i)});
  Publish(files);
  InitEngine(false);
  ASSERT_TRUE(RunWorker());
  EXPECT_EQ(engine_.codes(), (std::vector<int>{update_event::kFinished})) << log_.text();
  // 1 + 11: the start plus at least one event for each file.
  EXPECT_GE(engine_.progress(), 1 + 11);
  std::vector<std::string> order;
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(Requests(i), 2u) << i;
    EXPECT_EQ(dir_.read("app 目录/" + files[i].name), files[i].content);
    order.push_back("download file: " + (app_ / "update" / files[i].name).string());
  }
  const std::string text = log_.text();
  std::size_t at = 0;
  // Each search starts where the previous match was found, so the lines must appear in list order.
  for (const auto& line : order) {
    at = text.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << " missing (in order) from\n" << text;
  }
  EXPECT_EQ(engine_.finished_bytes(), engine_.total_bytes());
}

TEST_F(Worker, TwoEntriesOfOneFileDownloadItOnce) {
  // Listed twice (as "a\\same.dat" and "a/same.dat"): one download path. The
  // later entry waits for the earlier one and finds its file complete.
  Publish({{"a\\same.dat", "same bytes"}, {"other.dat", "other"}, {"a/same.dat", "same bytes"}});
  InitEngine(false);
  ASSERT_TRUE(RunWorker());
  EXPECT_EQ(engine_.codes(), (std::vector<int>{update_event::kFinished})) << log_.text();
  // The two entries have different URLs but one download path, so only one of them is fetched,
  // with one probe and one transfer.
  EXPECT_EQ(Requests(0) + Requests(2), 2u) << "one length probe and one transfer";
  EXPECT_EQ(dir_.read("app 目录/a/same.dat"), "same bytes");
}

TEST_F(Worker, WrongDigestIsAFailure) {
  // Thirty-two 'A's stand for a digest the content does not have.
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
  // With a runtime directory and a.dat present, the product counts as installed, so single files
  // are chosen over product.zip.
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
  // Each archive also holds entries that point outside their directory (a parent step, an absolute
  // path) and a symbolic link; none of these may be written.
  ASSERT_TRUE(test_support::write_zip(build / "product.zip", {{"runvane.exe", "\x7F" "ELF client"},
                                                              {"res/skin/a.png", "png"},
                                                              {"../escape.txt", "outside"}}));
  ASSERT_TRUE(test_support::write_zip(build / "third_party.zip",
                                      {{"cef/libcef.so", "cef"},
                                       {"/etc/evil", "abs"},
                                       {"cef/link", "/etc/passwd", test_support::kSymlink | 0777}}));
  // The single files are listed too, but on this fresh install the packages are taken, so the zip
  // content ends up installed instead of "single".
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
  // symlink_status checks the link itself, so a link with a missing target still counts as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(runtime_ / "cef" / "link"))) << "no links are made";
  EXPECT_TRUE(fs::exists(app_ / "update" / "product.zip")) << "archives stay in the update folder";
  // Unpacking the packages into an install with a runtime directory sets the Install flag.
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
  // The local one.dat already matches the list, so no worker starts and no event or progress is
  // reported.
  dir_.write("app 目录/one.dat", "same");
  InitEngine(false);
  EXPECT_FALSE(RunWorker());
  EXPECT_TRUE(engine_.codes().empty());
  EXPECT_EQ(engine_.progress(), 0);
}

TEST_F(Worker, GrayReleaseIsRecordedAfterSuccess) {
  Publish({{"one.dat", "gray"}});
  InitEngine(false);
  // A gray release is recorded in both GrayState and GrayUpdate, and only after success.
  engine_.SetGray(1);
  ASSERT_TRUE(RunWorker());
  EXPECT_EQ(Config(L"AutoUpdate", L"GrayState"), "1");
  EXPECT_EQ(Config(L"AutoUpdate", L"GrayUpdate"), "1");
}

// Any side file (".<name>.tmp-XXXXXX") below `dir`.
std::vector<std::string> side_files(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().filename().string().find(".tmp-") != std::string::npos) found.push_back(it->path().string());
  return found;
}

TEST_F(Worker, BytesChangedAfterTheirCheckAreNeverInstalled) {
  // Another process appends to a checked download (as a second worker
  // holding its ".part" would) while the next file downloads: neither the
  // single file nor the package may reach the product with those bytes.
  const fs::path build = dir_.path() / "zips";
  fs::create_directories(build);
  ASSERT_TRUE(test_support::write_zip(build / "pack.zip", {{"packed.txt", "packed v2"}}));
  const std::string zip = test_support::read_file(build / "pack.zip");
  // One case appends to the single file and the other to the package; each case gets a fresh
  // install, engine and server.
  for (const std::string appended_to : {"a.dat", "pack.zip"}) {
    SCOPED_TRACE(appended_to);
    fs::remove_all(app_);
    fs::create_directories(app_);
    // Old versions are installed first, so a file still at v1 shows it was not replaced.
    dir_.write("app 目录/a.dat", "a v1");
    dir_.write("app 目录/packed.txt", "packed v1");
    RecordingEngine engine;
    test_support::HttpTestServer server;
    // The last file's 50 000 bytes identify its progress events, which trigger the append once,
    // while it downloads after the earlier files.
    const std::string last = std::string(50000, 'z');
    server.ServeFile("/a", Content::FromString("a v2"));
    server.ServeFile("/pack", Content::FromString(zip));
    server.ServeFile("/last", Content::FromString(last));
    auto item = [&](const std::string& name, const std::string& content, const std::string& path) {
      return "<I><N>" + name + "</N><M>" + md5_of(content) + "</M><URL>" + server.url(path) + "</URL><L>" +
             std::to_string(content.size()) + "</L></I>";
    };
    std::string list;
    // The handler captures list by reference, so the value assigned after Start, once the URLs are
    // known, is what gets served.
    server.routes().Get("/update.xml", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(list, "text/xml");
    });
    ASSERT_TRUE(server.Start());
    list = "<R><ZipFiles>" + item("pack.zip", zip, "/pack") + "</ZipFiles><Product>" + item("a.dat", "a v2", "/a") +
           item("z.dat", last, "/last") + "</Product></R>";
    // There is no third_party_path and so no runtime directory, which means the package and both
    // single files are all taken.
    ASSERT_TRUE(engine.Init(R"({"version":1810})", test_support::to_wide(app_)));
    engine.SetListUrl(server.url("/update.xml"));
    bool appended = false;
    engine.on_progress_ = [&](std::int64_t total) {
      // Returns unless this event is for the last file; the append happens only the first time.
      if (total != static_cast<std::int64_t>(last.size()) || appended) return;
      appended = true;
      std::ofstream(app_ / "update" / appended_to, std::ios::app) << "appended after the check";
    };
    ASSERT_TRUE(engine.StartUpdateWorker());
    engine.WaitForWorker();
    EXPECT_TRUE(appended);
    EXPECT_EQ(engine.codes(), (std::vector<int>{update_event::kFailed})) << log_.text();
    // The package is installed first: when it was the one changed nothing is
    // installed; otherwise it is, and the single file's install stops.
    EXPECT_EQ(dir_.read("app 目录/a.dat"), "a v1");
    EXPECT_EQ(dir_.read("app 目录/packed.txt"), appended_to == "a.dat" ? "packed v2" : "packed v1");
    EXPECT_TRUE(log_.contains("changed after its check; not installed")) << log_.text();
    // No temporary side file is left anywhere below the install directory.
    EXPECT_EQ(side_files(app_), std::vector<std::string>{});
  }
}

TEST_F(Worker, SecondWorkerWaitsForTheInstallLockAndDoesNotRepeatAFinishedUpdate) {
  struct Case {
    const char* what;
    const char* note;           // what the other holder leaves in the lock file
    bool updates;               // whether this worker then updates the install itself
  };
  const Case cases[] = {
      {"the other launcher's update failed", "", true},
      {"the other launcher finished an update", "1", false},
  };
  Publish({{"one.dat", "one v2"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app_);
    fs::create_directories(app_ / "update");
    RecordingEngine engine;
    ASSERT_TRUE(engine.Init(R"({"version":1810})", test_support::to_wide(app_)));
    engine.SetListUrl(server_.url("/update.xml"));
    // Requests accumulate across cases on the shared server, so each case compares against the
    // count taken before it.
    const std::size_t before = Requests(0);
    platform::FileLock other;
    // This lock stands for another launcher's worker; kLocked means it was taken.
    ASSERT_EQ(other.TryLock((app_ / "update" / ".install.lock").string()), platform::FileLock::Result::kLocked);
    ASSERT_TRUE(engine.StartUpdateWorker());
    // Waits up to ten seconds for the worker to log that it is waiting for the lock.
    ASSERT_TRUE(test_support::wait_until(
        [&] { return log_.contains("another launcher is updating this install; waiting for it to end"); }, 10s));
    EXPECT_EQ(Requests(0), before) << "nothing is downloaded while the other holds the lock";
    EXPECT_TRUE(engine.codes().empty());
    // The note is written before the lock is released, so the waiting worker finds it once it gets
    // the lock. An empty note lets it update, while "1" makes it skip.
    ASSERT_TRUE(other.WriteText(c.note));
    other.Release();
    engine.WaitForWorker();
    // Both cases end in kFinished, whether this worker updated or the other holder's note showed
    // the update was done.
    EXPECT_EQ(engine.codes(), (std::vector<int>{update_event::kFinished})) << log_.text();
    EXPECT_EQ(Requests(0) > before, c.updates);
    EXPECT_EQ(fs::exists(app_ / "one.dat"), c.updates);
    EXPECT_EQ(engine.ReadInstallGeneration(), 1u);
  }
  EXPECT_TRUE(log_.contains("another launcher has updated this install meanwhile; not updating a second time"));
}

TEST_F(Worker, InstallLockThatCannotBeMadeStopsTheUpdate) {
  Publish({{"one.dat", "one v2"}});
  InitEngine(false);
  // The lock file's place is taken by a symbolic link to a path that does not exist. The worker
  // must refuse it without creating the target.
  fs::create_symlink(dir_.path() / "elsewhere", app_ / "update" / ".install.lock");
  ASSERT_TRUE(RunWorker());
  EXPECT_EQ(engine_.codes(), (std::vector<int>{update_event::kFailed}));
  EXPECT_EQ(Requests(0), 0u);
  EXPECT_FALSE(fs::exists(app_ / "one.dat"));
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere"));
  EXPECT_TRUE(log_.contains("cannot be taken")) << log_.text();
}

TEST_F(Worker, StaleSideFilesOfOursAreRemovedWhenNoWorkerRuns) {
  InitEngine(true);
  // Names of the form ".<name>.tmp-" plus six characters, in the install, its update folder and
  // the runtime directory.
  const std::vector<std::string> ours = {"app 目录/.runvane.exe.tmp-a1B2c3", "app 目录/data/.a.png.tmp-XXXXXX",
                                         "app 目录/update/.pack.zip.tmp-000000", "data/vora_cef/.libcef.so.tmp-q9Q9q9"};
  // Near misses that must be kept: five characters, no leading dot, another suffix, a plain hidden
  // file, and a real file.
  const std::vector<std::string> others = {"app 目录/.runvane.exe.tmp-a1B2c", "app 目录/runvane.exe.tmp-a1B2c3",
                                           "app 目录/.a.part", "app 目录/.hidden", "app 目录/runvane.exe"};
  for (const auto& name : ours) dir_.write(name, "left over");
  for (const auto& name : others) dir_.write(name, "keep");
  // A directory and a symbolic link with matching names are left alone, as is the link's target.
  fs::create_directories(app_ / ".dir.tmp-abcdef");
  fs::create_symlink(dir_.path() / "target", app_ / ".link.tmp-abcdef");
  dir_.write("target", "keep");

  // While a worker holds the install lock, its side files are alive.
  {
    platform::FileLock worker;
    ASSERT_EQ(worker.TryLock((app_ / "update" / ".install.lock").string()), platform::FileLock::Result::kLocked);
    // While the lock is held nothing is removed, since those side files may belong to a running
    // worker.
    engine_.RemoveStaleSideFiles();
    for (const auto& name : ours) EXPECT_TRUE(fs::exists(dir_.path() / name)) << name;
  }
  // With the lock free, exactly the four matching regular files go, which the log line counts.
  engine_.RemoveStaleSideFiles();
  for (const auto& name : ours) EXPECT_FALSE(fs::exists(dir_.path() / name)) << name;
  for (const auto& name : others) EXPECT_EQ(dir_.read(name), "keep") << name;
  EXPECT_TRUE(fs::is_directory(app_ / ".dir.tmp-abcdef"));
  EXPECT_TRUE(fs::is_symlink(app_ / ".link.tmp-abcdef"));
  EXPECT_EQ(dir_.read("target"), "keep");
  EXPECT_TRUE(log_.contains("removed 4 side files left by an interrupted launcher")) << log_.text();
}

}  // namespace
