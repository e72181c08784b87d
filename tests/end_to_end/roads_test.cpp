// Every road of the launcher ends with the client started or a visible
// reason. One row per road, run for real and headless against the release
// server of install_fixture.h: what the exit code was, whether the client
// started, what the log (where the failure dialog writes what it says) and
// standard error said, and what was written where.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "install_fixture.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::InOrder;

constexpr char kPayload[] = "payload of release 1811\n";
// The user the non-root roads run as.
constexpr uid_t kOtherUser = 65534;

class Roads;

struct Road;
void PrintTo(const Road& road, std::ostream* out);

struct Road {
  const char* name;
  std::function<void(Roads&)> arrange;
  const char* answers;  // the failure dialog's answers
  int exit_code;
  bool client_starts;
  std::vector<std::string> log_says;  // in this order, in every log the run wrote
  const char* stderr_says;            // "" when nothing in particular
  std::function<void(Roads&)> check;  // what was written where
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

class Roads : public e2e::Installation, public ::testing::WithParamInterface<Road> {
 public:
  void SetUp() override {
    Installation::SetUp();
    launcher_ = install_ / "divedezavaduded.exe";
    snapshots_ = test_support::build_dir() / "snapshots" / "e2e" / "roads" / GetParam().name;
    fs::remove_all(snapshots_);
    fs::create_directories(snapshots_);
  }

  // Release 1811 for an installed product: one new file, on the update page.
  void PublishUpdate(const std::string& notes = "本次更新内容") {
    dir_.write("install dir 安装/config/config.ini", "[Install]\nflag=1\n");
    dir_.write("install dir 安装/data/a.txt", "a v1");
    Publish(1811, {{"new.txt", kPayload}, {"data\\a.txt", "a v1"}, {"product.zip", "PK"}}, true, notes);
  }

  // Release 1811 that replaces the launcher itself (this one with bytes
  // appended: it still runs), so it goes through the updater copy.
  void PublishSelfUpdate(const std::string& notes) {
    new_launcher_ = test_support::read_file(launcher_) + "\nrelease 1811\n";
    dir_.write("install dir 安装/config/config.ini", "[Install]\nflag=1\n");
    Publish(1811, {{"product.zip", "PK"}, {"runvane.exe", test_support::read_file(client_)},
                   {"divedezavaduded.exe", new_launcher_}},
            true, notes);
  }

  // The install as a system-wide one: root's, and this run as another user
  // whose own folders are writable. A test that is not root itself makes the
  // install read-only for its own user instead.
  void RunAsAnotherUser() {
    for (const char* own : {"run", "data", "config", "etc", "share", "home", "state"})
      fs::create_directories(dir_.path() / own);
    if (::geteuid() != 0) {
      read_only_ = true;
      fs::permissions(install_, fs::perms::owner_write, fs::perm_options::remove);
      return;
    }
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    for (const char* own : {"run", "data", "config", "etc", "share", "home", "state"}) {
      if (::chown((dir_.path() / own).c_str(), kOtherUser, kOtherUser) != 0)
        GTEST_SKIP() << "root without other users (a user namespace): no other user to run as";
    }
    fs::permissions(dir_.path() / "run", fs::perms::owner_all);
    for (const fs::path& program : {launcher_, client_})
      fs::permissions(program, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    other_user_ = true;
  }

  void TearDown() override {
    if (read_only_) fs::permissions(install_, fs::perms::owner_write, fs::perm_options::add);
    Installation::TearDown();
  }

  // Runs the launcher to its end with the row's answers; stderr is kept.
  int Run() {
    auto env = Environment();
    env["XDG_STATE_HOME"] = (dir_.path() / "state").string();
    env["VORA_HEADLESS_ANSWERS"] = GetParam().answers;
    env["VORA_SNAPSHOT_DIR"] = snapshots_.string();
    const fs::path err = snapshots_ / "stderr.txt";
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", err.string()};
    if (other_user_) {
      for (const char* a : {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}) argv.push_back(a);
    }
    argv.push_back(launcher_.string());
    auto launcher = test_support::ChildProcess::Start("/bin/sh", argv, env);
    const int code = launcher.Wait(90s);
    stderr_ = test_support::read_file(err);
    return code;
  }

  // Every log the run wrote: beside the launcher, and the user's own.
  std::string Logs() const {
    std::string text = Log();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_.path() / "state" / "vora" / "qd_log", ec))
      text += test_support::read_file(e.path());
    return text;
  }

  bool DialogShown() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(snapshots_, ec))
      if (e.path().filename().string().find("-update_failed_wnd-") != std::string::npos) return true;
    return false;
  }

  // Every path below the test's directory.
  std::set<std::string> Tree() const {
    std::set<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) paths.insert(e.path().string());
    return paths;
  }

  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  fs::path launcher_;
  fs::path snapshots_;
  std::string new_launcher_;
  std::string stderr_;
  std::set<std::string> tree_before_;
  bool other_user_ = false;
  bool read_only_ = false;
};

// Writes the downloads of release 1811's first file as a server that
// announces `length` bytes and keeps sending.
bool EndlessFile(const httplib::Request& request, httplib::Response& response) {
  if (request.path != "/releases/1811/files/0") return false;
  constexpr std::size_t kLength = std::size_t{1} << 30;
  response.set_content_provider(kLength, "application/octet-stream",
                                [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                  static const std::string chunk(64 * 1024, 'x');
                                  // Bounded: no run sends more than 64 MiB.
                                  return offset < (std::size_t{64} << 20) && sink.write(chunk.data(), chunk.size());
                                });
  return true;
}

const Road kRoads[] = {
    {"SystemWideInstallWithNothingDueStartsTheClient",
     [](Roads& t) { t.RunAsAnotherUser(); },
     "", 0, true, {"[CoreWrapper::LaunchMainExe]", "pid = "}, "",
     [](Roads& t) {
       EXPECT_FALSE(fs::exists(t.install_ / "qd_log")) << "the log went to the user's own folder";
       EXPECT_FALSE(fs::exists(t.install_ / "config"));
     }},
    {"SystemWideInstallWithAnUpdateDueSaysTheFolderIsNotWritable",
     [](Roads& t) {
       t.PublishUpdate();
       t.RunAsAnotherUser();
     },
     "", 0, false, {"is not writable", "failure dialog: 安装目录不可写，无法更新", "failure dialog result 0"},
     "is not writable",
     [](Roads& t) {
       EXPECT_FALSE(fs::exists(t.install_ / "new.txt"));
       EXPECT_FALSE(fs::exists(t.install_ / "__update__.exe"));
       EXPECT_FALSE(fs::exists(t.install_ / "qd_log"));
     }},
    {"UpdaterCopyThatCannotBeWrittenOpensTheDialog",
     [](Roads& t) {
       t.PublishSelfUpdate("notes");
       t.dir_.write("install dir 安装/__update__.exe/in the way", "x");
     },
     "retry_btn", 0, false,
     {"the updater copy cannot be written", "failure dialog: 更新程序启动失败，请重试", "failure dialog result 1",
      "the updater copy cannot be written", "failure dialog result 0"},
     "", nullptr},
    {"NotesTooLongForOneArgumentAreCutAndTheUpdateGoesOn",
     [](Roads& t) { t.PublishSelfUpdate(std::string(100000, 'n')); }, "", 0, true,
     // The updater copy's log comes first ("__update__" sorts before the launcher's name).
     {"download file success", "release notes cut from 100000 to", "pid = "}, "",
     [](Roads& t) { EXPECT_EQ(test_support::read_file(t.launcher_), t.new_launcher_); }},
    {"ListThatTheWindowCannotFetchOpensTheDialog",
     [](Roads& t) {
       t.PublishUpdate();
       // The first download fails; the retry's own fetch of the list fails
       // too; the second retry goes through.
       t.intercept_ = [](const httplib::Request& request, int nth, httplib::Response& response) {
         const bool first_download = request.path == "/releases/1811/files/0" && nth <= 2;
         const bool second_list = request.path == "/releases/1811/update.xml" && nth == 2;
         if (!first_download && !second_list) return false;
         response.status = 503;
         return true;
       };
     },
     "retry_btn,retry_btn", 0, true,
     {"download file failed", "failure dialog result 1", "the update cannot start", "failure dialog: 网络连接失败",
      "failure dialog result 1", "download file success", "pid = "},
     "", [](Roads& t) { EXPECT_EQ(test_support::read_file(t.install_ / "new.txt"), kPayload); }},
    {"ClientThatCannotStartAfterTheUpdateIsTriedAgainOnRetry",
     [](Roads& t) {
       t.PublishUpdate();
       fs::permissions(t.client_, fs::perms::owner_read | fs::perms::owner_write);
     },
     "retry_btn", 0, false,
     {"download file success", "launch core exe error", "failure dialog: 客户端启动失败，请重试",
      "failure dialog result 1", "launch core exe error", "failure dialog: 客户端启动失败，请重试",
      "failure dialog result 0", "the launcher ends"},
     "",
     [](Roads& t) {
       EXPECT_EQ(test_support::read_file(t.install_ / "new.txt"), kPayload);
       EXPECT_EQ(t.Logs().find("the update cannot start"), std::string::npos);
     }},
    {"OutsideSkinWithoutTheDialogLayoutFallsBackToTheBuiltInOne",
     [](Roads& t) {
       t.PublishUpdate();
       fs::create_directories(t.install_ / "res");
       ASSERT_TRUE(test_support::write_zip(t.install_ / "res" / "skinex.zip", {{"readme.txt", "no layouts"}}));
       t.intercept_ = [](const httplib::Request& request, int, httplib::Response& response) {
         if (request.path != "/releases/1811/files/0") return false;
         response.status = 500;
         return true;
       };
     },
     "", 0, false, {"download file failed", "skin config error!!", "failure dialog: 网络连接失败", "the launcher ends"},
     "", nullptr},
    {"InstallPathBeyondTheLimitIsRefusedCreatingNothing",
     [](Roads& t) {
       // 270 characters and more to the launcher's file.
       const fs::path deep = t.dir_.path() / std::string(200, 'd') / std::string(60, 'e');
       fs::create_directories(deep);
       test_support::copy_program(t.launcher_, deep / "divedezavaduded.exe");
       t.dir_.write((deep / "client.ini").lexically_relative(t.dir_.path()).string(), "[General]\nLaunchMode=1\n");
       t.launcher_ = deep / "divedezavaduded.exe";
       t.tree_before_ = t.Tree();
     },
     "", 1, false, {}, "more than the 259 the launcher works with",
     [](Roads& t) {
       EXPECT_EQ(t.Tree(), t.tree_before_) << "nothing created, inside the install or elsewhere";
       EXPECT_TRUE(t.DialogShown());
     }},
    {"ReleaseStillDueRightAfterItsInstallStartsTheClientOnce",
     [](Roads& t) {
       // A first install whose list shows nothing that proves the product is
       // there once its package is unpacked: it stays due after the update.
       const std::string package = test_support::make_zip({{"data/b.txt", "b"}});
       t.Publish(1811, {{"product.zip", package}, {"divedezavaduded.exe", "not evidence"}}, false);
     },
     "", 0, true,
     {"started after the update of", "the release is still due right after it was installed", "pid = "}, "",
     [](Roads& t) {
       EXPECT_EQ(t.dir_.read("install dir 安装/data/b.txt"), "b");
       EXPECT_EQ(Roads::Count(t.Logs(), "download file success"), 1u) << "one update per start";
       EXPECT_EQ(Roads::Count(t.Logs(), "still due right after"), 1u);
     }},
    {"DownloadPastItsListedSizeIsStopped",
     [](Roads& t) {
       t.PublishUpdate();
       t.intercept_ = [](const httplib::Request& request, int, httplib::Response& response) {
         return EndlessFile(request, response);
       };
     },
     "", 0, false, {"the file grew past its size of 24 bytes", "failure dialog: 网络连接失败"}, "",
     [](Roads& t) {
       std::error_code ec;
       for (const auto& e : fs::recursive_directory_iterator(t.install_ / "update", ec))
         if (e.is_regular_file()) {
           EXPECT_LE(e.file_size(), 24u) << e.path();
         }
     }},
    {"HugeVersionAnswerIsLoggedInPart",
     [](Roads& t) { t.SetVersionAnswer(std::string(4 << 20, 'v')); }, "", 0, true,
     {"(4194304 bytes in all)", "pid = "}, "",
     [](Roads& t) { EXPECT_LT(t.Logs().size(), 64u * 1024); }},
    {"LongNotesWithoutLineBreaksStillUpdate",
     [](Roads& t) { t.PublishUpdate(std::string(64 * 1024, 'w')); }, "", 0, true,
     {"download file success", "pid = "}, "", nullptr},
};

TEST_P(Roads, EndsWithTheClientOrAVisibleReason) {
  const Road& road = GetParam();
  road.arrange(*this);
  if (HasFatalFailure() || IsSkipped()) return;
  EXPECT_EQ(Run(), road.exit_code) << stderr_;
  // The launcher has ended; a client it starts at the end of a chain of
  // launchers (updater copy, updated launcher) may still be on its way.
  if (road.client_starts) {
    EXPECT_TRUE(test_support::wait_until([&] { return ClientRuns(); }, 30s)) << Logs();
    // The launcher that started it logs the start once its call returns,
    // which may be after the client is already up.
    (void)test_support::wait_until([&] { return InOrder(Logs(), road.log_says); }, 30s);
  } else {
    EXPECT_FALSE(ClientRuns()) << Logs();
  }
  const std::string logs = Logs();
  EXPECT_TRUE(InOrder(logs, road.log_says));
  EXPECT_NE(stderr_.find(road.stderr_says), std::string::npos) << stderr_;
  if (road.check) road.check(*this);
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, Roads, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

}  // namespace
