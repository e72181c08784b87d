// The built launcher in temporary installations (install_fixture.h): its
// start-up sequence, one instance, the client's start and the command line.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <json/json.h>

#include <map>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "kx_common/other/file_helper.h"
#include "kx_common/other/string_helper.h"
#include "install_fixture.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ChildProcess;

constexpr char kLockName[] = "{6EB5A626-9339-4577-8B61-78735E23A9F4}.lock";

using Launcher = e2e::Installation;
using e2e::InOrder;

// Holds a lock file the way a running launcher does.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() { close(fd_); }

 private:
  int fd_;
};

std::string relaunch_token(const std::string& update_text, int update_type) {
  return e2e::RelaunchToken("http://127.0.0.1:1/list.xml", update_text, 0, update_type);
}

TEST_F(Launcher, FreshInstallRunsTheStartUpSequenceAndStartsTheClient) {
  // The all-users launcher folder exists on a desktop system.
  fs::create_directories(dir_.path() / "share" / "applications");
  EXPECT_EQ(RunLauncher(), 0);
  const std::string log = Log();
  EXPECT_TRUE(InOrder(log, {"[kx_common::other_helper::enable_file_log]", "[CoreWrapper::ParseCmd]", "argc = 1",
                            "[CoreWrapper::PrepareBranding]", "\"channel_name\" : \"runvanevora\"",
                            "[LauncherCoreWrapper::InitUpdate]", "[CoreWrapper::LaunchMainExe]", "pid = "}));
  EXPECT_EQ(log.find("quit"), std::string::npos);
  for (const char* dir : {"config", "update", "res"}) EXPECT_TRUE(fs::is_directory(install_ / dir)) << dir;
  EXPECT_TRUE(fs::is_directory(dir_.path() / "data" / "vora_cef"));
  const std::string handler = dir_.read("data/applications/voralauncher-url-handler.desktop");
  EXPECT_NE(handler.find("Exec=\"" + (install_ / "divedezavaduded.exe").string() + "\" %u"), std::string::npos);
  // Without channel branding the branding step lays the product's own shortcut.
  const std::string shortcut =
      dir_.read("share/applications/" + std::string(build_settings::kProductName) + ".desktop");
  EXPECT_NE(shortcut.find("Exec=\"" + (install_ / "divedezavaduded.exe").string() + "\""), std::string::npos)
      << shortcut;

  // The client got valid start data for today and keeps running.
  ASSERT_TRUE(test_support::wait_until([&] { return !Report().empty(); }, 10s));
  auto lines = ReportLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("valid pid=", 0), 0u) << lines[0];
  EXPECT_TRUE(ClientRuns());
}

TEST_F(Launcher, SecondLauncherQuitsWhileTheFirstHoldsTheInstanceLock) {
  HeldLock first(dir_.path() / "run" / kLockName);
  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_TRUE(InOrder(Log(), {"[CoreWrapper::CanRun]", "quit 1"}));
  EXPECT_EQ(Log().find("InitUpdate"), std::string::npos) << "nothing after the refusal";
  EXPECT_FALSE(ClientRuns());
  EXPECT_EQ(Report(), "");
}

TEST_F(Launcher, SecondLauncherQuitsWhileTheFirstIsStillWorking) {
  // The first launcher waits for a busy service in its version check.
  SetVersionDelay(3000ms);
  auto first = ChildProcess::Start(install_ / "divedezavaduded.exe", {(install_ / "divedezavaduded.exe").string()},
                                   Environment());
  ASSERT_TRUE(test_support::wait_until([&] { return !RequestsFor("/kq-version/version/upgrade").empty(); }, 10s));
  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_TRUE(InOrder(Log(), {"[CoreWrapper::CanRun]", "quit 1"}));
  EXPECT_EQ(RequestsFor("/kq-version/version/upgrade").size(), 1u) << "the second asked nothing";
  // The first goes on and starts the client.
  EXPECT_EQ(first.Wait(20s), 0);
  EXPECT_TRUE(test_support::wait_until([&] { return ReportLines().size() == 1; }, 10s));
  EXPECT_TRUE(ClientRuns());
}

TEST_F(Launcher, StaleLockFileDoesNotStopAStart) {
  dir_.write("run/" + std::string(kLockName), "");
  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(Log().find("quit"), std::string::npos);
  EXPECT_TRUE(test_support::wait_until([&] { return ClientRuns(); }, 10s));
}

TEST_F(Launcher, ClientStartedByHandIsTerminatedAndReplaced) {
  auto by_hand = ChildProcess::Start(client_, {"runvane.exe"}, Environment());
  ASSERT_TRUE(test_support::wait_until([&] { return ReportLines().size() == 1; }, 10s));
  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(by_hand.Wait(10s), 128 + SIGKILL);
  ASSERT_TRUE(test_support::wait_until([&] { return ReportLines().size() == 2; }, 10s));
  auto lines = ReportLines();
  EXPECT_EQ(lines[0].rfind("invalid pid=", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("valid pid=", 0), 0u) << lines[1];
  EXPECT_TRUE(ClientRuns());
}

TEST_F(Launcher, ClientStartedByALauncherIsLeftAloneAndNotStartedTwice) {
  EXPECT_EQ(RunLauncher(), 0);
  ASSERT_TRUE(test_support::wait_until([&] { return ReportLines().size() == 1; }, 10s));
  const auto first_pids = test_support::pids_of_program(client_);
  ASSERT_EQ(first_pids.size(), 1u);

  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(test_support::pids_of_program(client_), first_pids);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ReportLines().size(), 1u);
  const std::string log = Log();
  EXPECT_EQ(log.find("pid = "), log.rfind("pid = ")) << "the second run started nothing";
}

TEST_F(Launcher, TwoRunningUpdaterCopiesRefuseEveryStart) {
  std::vector<ChildProcess> copies;
  for (const char* sub : {"a", "b"}) {
    const fs::path copy = dir_.path() / sub / "__update__.exe";
    test_support::copy_program("/bin/sleep", copy);
    copies.push_back(ChildProcess::Start(copy, {"__update__.exe", "30"}));
    ASSERT_TRUE(test_support::wait_until([&] { return test_support::program_runs(copy); }, 5s));
  }
  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_TRUE(InOrder(Log(), {"[CoreWrapper::CanRun]", "quit 2"}));
  EXPECT_FALSE(ClientRuns());
}

TEST_F(Launcher, RelaunchedCopyIgnoresTheInstanceLockAndReadsItsToken) {
  HeldLock first(dir_.path() / "run" / kLockName);
  const std::string text = "更新内容：新功能 ✓";
  EXPECT_EQ(RunLauncher({relaunch_token(text, 3)}), 0);
  const std::string log = Log();
  EXPECT_EQ(log.find("quit"), std::string::npos);
  EXPECT_NE(log.find("\"update_content\":\"" + text + "\""), std::string::npos) << log;
  // The updater copy skips the version check and starts no client itself
  // (its window only fetches the update list again, which fails here).
  EXPECT_EQ(log.find("InitUpdate:"), std::string::npos);
  EXPECT_EQ(log.find("InitUpdate ERROR"), std::string::npos);
  EXPECT_FALSE(ClientRuns());
}

TEST_F(Launcher, UpdaterCopyKeepsItsOwnFileAndLeavesBrandingAlone) {
  test_support::copy_program(install_ / "divedezavaduded.exe", install_ / "__update__.exe");
  EXPECT_EQ(RunLauncher({relaunch_token("x", 1)}, "__update__.exe"), 0);
  const std::string log = Log();
  EXPECT_TRUE(InOrder(log, {"argc = 1", "\"update_type\":1"}));
  EXPECT_EQ(log.find("quit"), std::string::npos);
  // The copy knows itself by its file: had its start-up deleted that file,
  // it would no longer see that it is the copy and would run the branding.
  EXPECT_EQ(log.find("branding request"), std::string::npos);

  // A normal start removes a left-over copy.
  test_support::copy_program(install_ / "divedezavaduded.exe", install_ / "__update__.exe");
  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_FALSE(fs::exists(install_ / "__update__.exe"));
}

TEST_F(Launcher, MissingClientIsReportedAsAFailedStart) {
  fs::remove(client_);
  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_TRUE(InOrder(Log(), {"launch core exe error", "[CoreWrapper::ReportError]", "scene[1002]code[2]"}));
}

TEST_F(Launcher, CopyUnderAnotherNameRegistersTheShippedName) {
  test_support::copy_program(install_ / "divedezavaduded.exe", install_ / "other name.exe");
  fs::remove(install_ / "divedezavaduded.exe");
  EXPECT_EQ(RunLauncher({}, "other name.exe"), 0);
  const std::string handler = dir_.read("data/applications/voralauncher-url-handler.desktop");
  EXPECT_NE(handler.find("Exec=\"" + (install_ / "divedezavaduded.exe").string() + "\" %u"), std::string::npos)
      << handler;
}

// Every path below `root` with its size (directories: -1), for "nothing changed".
std::map<std::string, std::intmax_t> tree_of(const fs::path& root) {
  std::map<std::string, std::intmax_t> tree;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const bool file = it->is_regular_file(ec);
    tree[fs::relative(it->path(), root).string()] = file ? static_cast<std::intmax_t>(it->file_size(ec)) : -1;
  }
  return tree;
}

TEST_F(Launcher, OptionsAreAnsweredWithoutTouchingAnything) {
  const std::string usage = "usage: divedezavaduded.exe [--help | --version]\n";
  const std::string version =
      "divedezavaduded.exe 1.0.0." + std::to_string(build_settings::kInternalVersion) + "\n";
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string out_starts;  // stdout begins with this ("": stdout stays empty)
    std::string err;
  };
  const fs::path out = dir_.path() / "out";  // outside the tree the run must leave alone
  fs::create_directories(out);
  const auto before = tree_of(install_);
  for (const Case& c : {Case{{"--help"}, 0, usage, ""},
                        Case{{"--version"}, 0, version, ""},
                        Case{{"voralauncher://open", "--version"}, 0, version, ""},
                        Case{{"--update"}, 2, "", "divedezavaduded.exe: unknown option --update\n" + usage},
                        Case{{"--"}, 2, "", "divedezavaduded.exe: unknown option --\n" + usage}}) {
    SCOPED_TRACE(c.arguments.back());
    // The launcher's own argv[0] is its path, as from a desktop entry; its
    // output goes to files through a shell that then becomes the launcher.
    std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" >'" + (out / "stdout").string() + "' 2>'" +
                                                     (out / "stderr").string() + "'",
                                      (install_ / "divedezavaduded.exe").string()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    auto run = ChildProcess::Start("/bin/sh", argv, Environment(), install_);
    EXPECT_EQ(run.Wait(60s), c.exit_code);
    const std::string stdout_text = test_support::read_file(out / "stdout");
    EXPECT_EQ(stdout_text.substr(0, c.out_starts.size()), c.out_starts);
    if (c.out_starts.empty()) {
      EXPECT_EQ(stdout_text, "");
    }
    EXPECT_EQ(test_support::read_file(out / "stderr"), c.err);
  }
  // No folder, no log, no URL handler, no shortcut, no request, no client.
  EXPECT_EQ(tree_of(install_), before);
  for (const char* untouched : {"data", "config", "share", "home", "etc"})
    EXPECT_FALSE(fs::exists(dir_.path() / untouched)) << untouched;
  EXPECT_TRUE(fs::is_empty(dir_.path() / "run"));
  EXPECT_TRUE(RequestsFor("/kq-version/version/upgrade").empty());
  EXPECT_EQ(Report(), "");
  EXPECT_FALSE(ClientRuns());
}

TEST(LauncherFile, CarriesItsVersionStamp) {
  EXPECT_EQ(kx_common::file_helper::get_file_version((test_support::build_dir() / "bin" / "divedezavaduded.exe").string()),
            "1.0.0." + std::to_string(build_settings::kInternalVersion));
}

}  // namespace
