#include "kx_common/process/process_helper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "kx_common/other/string_helper.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace ph = kx_common::process_helper;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ChildProcess;

namespace {

// Executable names in these tests carry the test process's id, so that tests
// running side by side never see each other's processes.
std::string unique(const std::string& name) { return "p" + std::to_string(getpid()) + name; }
std::wstring wunique(const std::string& name) { return kx_common::string_helper::ansi_to_wide(unique(name)); }

std::vector<std::string> proc_args(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    auto end = raw.find('\0', start);
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Right after exec the kernel may still show an empty argument list for a
// moment; this waits (bounded) until it is filled in.
std::vector<std::string> started_args(pid_t pid) {
  test_support::wait_until([&] { return !proc_args(pid).empty(); }, std::chrono::seconds(5));
  return proc_args(pid);
}

// A child of the test that create_process started: killed and reaped.
void reap(ph::ProcessId pid) {
  kill(static_cast<pid_t>(pid), SIGKILL);
  int status = 0;
  waitpid(static_cast<pid_t>(pid), &status, 0);
}

class ProcessHelper : public ::testing::Test {
 protected:
  // A sleeping process whose executable is named `name`.
  ChildProcess StartSleeper(const std::string& name) {
    fs::path program = dir_.path() / name;
    test_support::copy_program("/bin/sleep", program);
    auto child = ChildProcess::Start(program, {name, "30"});
    EXPECT_NE(child.pid(), 0);
    EXPECT_TRUE(test_support::wait_until([&] { return test_support::program_runs(program); }, 5s));
    return child;
  }

  test_support::TempDir dir_{"proc helper ü"};
};

TEST_F(ProcessHelper, ExistsMatchesWholeNameIgnoringCase) {
  auto client = StartSleeper(unique("runvane.exe"));
  EXPECT_TRUE(ph::process_is_exist(wunique("RUNVANE.EXE")));
  EXPECT_TRUE(ph::process_is_exist(wunique("runvane.exe")));
  EXPECT_FALSE(ph::process_is_exist(wunique("runvanecore.exe")));
  EXPECT_FALSE(ph::process_is_exist(wunique("runvane")));  // a prefix is not the name
  client.Kill();
  EXPECT_FALSE(ph::process_is_exist(wunique("runvane.exe")));
}

TEST_F(ProcessHelper, RootProcessIsTheParentOfSameNamedChildren) {
  // A shell copy that starts two copies of itself: a tree of three processes
  // with one executable name.
  const std::string name = unique("tree.exe");
  fs::path shell = dir_.path() / name;
  test_support::copy_program("/bin/sh", shell);
  auto root = ChildProcess::Start(
      shell, {name, "-c", "\"$0\" -c 'sleep 30; :' & \"$0\" -c 'sleep 30; :' & wait", shell.string()});
  ASSERT_NE(root.pid(), 0);
  // Each inner shell forks a copy of itself before that copy becomes sleep,
  // so three processes of the name can be root, one child and a grandchild
  // for a moment: wait for both children of the root.
  std::vector<ph::ProcessId> children;
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        children.clear();
        ph::list_process_ids(kx_common::string_helper::ansi_to_wide(name), children,
                             static_cast<ph::ProcessId>(root.pid()));
        return children.size() == 2;
      },
      5s));
  for (auto child : children) EXPECT_EQ(ph::get_parent_process_id(child), root.pid());

  ph::ProcessId found = 0;
  EXPECT_TRUE(ph::find_root_process(kx_common::string_helper::ansi_to_wide(name), found));
  EXPECT_EQ(found, static_cast<ph::ProcessId>(root.pid()));

  ph::ProcessId none = 0;
  EXPECT_TRUE(ph::find_root_process(wunique("absent.exe"), none));
  EXPECT_EQ(none, 0u);
  std::vector<ph::ProcessId> ids;
  EXPECT_FALSE(ph::list_process_ids(wunique("absent.exe"), ids));
  EXPECT_TRUE(ids.empty());
}

TEST_F(ProcessHelper, ParentOfUnknownProcessIsMinusOne) {
  EXPECT_EQ(ph::get_parent_process_id(static_cast<ph::ProcessId>(getpid())), getppid());
  EXPECT_EQ(ph::get_parent_process_id(0), -1);
  EXPECT_EQ(ph::get_parent_process_id(UINT32_MAX - 1), -1);
}

TEST_F(ProcessHelper, CreateProcessSplitsTheCommandLineIntoArgv) {
  // The directory has a blank and a non-ASCII letter; the command line's
  // first token becomes argv[0].
  fs::path shell = dir_.path() / unique("client.exe");
  test_support::copy_program("/bin/sh", shell);
  fs::path work = dir_.path() / "work dir 目录";
  fs::create_directories(work);
  ph::ProcessInfo info;
  ASSERT_TRUE(ph::create_process(test_support::to_wide(shell), L"--data=0A1B -c \"sleep 30; :\" \"a \\\"q\\\" b\"",
                                 test_support::to_wide(work), info));
  ASSERT_NE(info.process_id, 0u);
  auto pid = static_cast<pid_t>(info.process_id);

  EXPECT_EQ(started_args(pid), (std::vector<std::string>{"--data=0A1B", "-c", "sleep 30; :", "a \"q\" b"}));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), work);
  EXPECT_EQ(getsid(pid), pid);

  // The command line reads back as the same arguments.
  std::wstring line = ph::get_process_command_line(info.process_id);
  EXPECT_NE(line.find(L"--data=0A1B"), std::wstring::npos);
  EXPECT_EQ(ph::split_command_line(line),
            (std::vector<std::wstring>{L"--data=0A1B", L"-c", L"sleep 30; :", L"a \"q\" b"}));
  EXPECT_EQ(ph::get_process_path(info.process_id), test_support::to_wide(shell));
  reap(info.process_id);
  EXPECT_EQ(ph::get_process_command_line(info.process_id), L"");
  EXPECT_EQ(ph::get_process_path(info.process_id), L"");
}

TEST_F(ProcessHelper, CreateProcessFailures) {
  ph::ProcessInfo info;
  errno = 0;
  EXPECT_FALSE(ph::create_process(dir_.wide("missing.exe"), L"missing.exe", L"", info));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(info.process_id, 0u);

  dir_.write("plain.txt", "not a program");
  EXPECT_FALSE(ph::create_process(dir_.wide("plain.txt"), L"plain.txt", L"", info));
  EXPECT_FALSE(ph::create_process(L"", L"", L"", info));

  // Without an application the first token is looked up on PATH. A
  // descriptor the caller holds open does not reach the child.
  int held = open((dir_.path() / "held.txt").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(held, 0);
  bool started = ph::create_process(L"", L"sleep 30", L"", info);
  close(held);
  ASSERT_TRUE(started);
  auto pid = static_cast<pid_t>(info.process_id);
  EXPECT_EQ(started_args(pid), (std::vector<std::string>{"sleep", "30"}));
  // The program's loader opens its libraries for a moment; an inherited
  // descriptor would stay.
  auto descriptors = [&] {
    std::vector<std::string> fds;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
      fds.push_back(entry.path().filename().string());
    std::sort(fds.begin(), fds.end());
    return fds;
  };
  // Asleep means the loader is done: only then is the descriptor set final.
  auto asleep = [&] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S';
  };
  const std::vector<std::string> standard{"0", "1", "2"};
  test_support::wait_until([&] { return asleep() && descriptors() == standard; }, std::chrono::seconds(5));
  EXPECT_EQ(descriptors(), standard);
  reap(info.process_id);
}

TEST_F(ProcessHelper, TerminateByIdAndByNamePrefix) {
  EXPECT_TRUE(ph::terminate_process(ph::ProcessId{0}));

  auto core = StartSleeper(unique("runvanecore.exe"));
  auto core_old = StartSleeper(unique("RunvaneCore.exe.old"));
  auto client = StartSleeper(unique("runvane.exe"));
  EXPECT_TRUE(ph::terminate_process(wunique("runvanecore.exe")));
  // Gone by the time the call returns, so a check right after it agrees.
  EXPECT_FALSE(ph::process_is_exist(wunique("runvanecore.exe")));
  EXPECT_FALSE(ph::process_is_exist(wunique("RunvaneCore.exe.old")));
  EXPECT_EQ(core.Wait(5s), 128 + SIGKILL);
  EXPECT_EQ(core_old.Wait(5s), 128 + SIGKILL);
  EXPECT_EQ(client.Wait(200ms), -1) << "a name the prefix does not start is left running";

  EXPECT_TRUE(ph::terminate_process(static_cast<ph::ProcessId>(client.pid())));
  EXPECT_FALSE(ph::process_is_exist(wunique("runvane.exe")));
  EXPECT_EQ(client.Wait(5s), 128 + SIGKILL);
  // A process that is gone cannot be opened for termination.
  EXPECT_FALSE(ph::terminate_process(static_cast<ph::ProcessId>(UINT32_MAX - 1)));
  EXPECT_TRUE(ph::terminate_process(std::wstring()));
}

TEST_F(ProcessHelper, OtherUsersProcessesAreNeverSeenNorTerminated) {
  if (!test_support::can_start_as_other_user()) GTEST_SKIP() << "needs root and setpriv";
  // Root can signal anyone, so only the user check keeps these alive.
  const fs::path program = dir_.path() / "other" / unique("runvanecore.exe");
  fs::create_directories(program.parent_path());
  test_support::copy_program("/bin/sleep", program);
  auto theirs = test_support::start_as_other_user(program, {"30"});
  ASSERT_NE(theirs.pid(), 0);
  ASSERT_TRUE(test_support::wait_until([&] { return test_support::program_runs(program); }, 5s));
  const auto pid = static_cast<ph::ProcessId>(test_support::pids_of_program(program).at(0));

  EXPECT_FALSE(ph::process_is_exist(wunique("runvanecore.exe")));
  std::vector<ph::ProcessId> ids;
  EXPECT_FALSE(ph::list_process_ids(wunique("runvanecore.exe"), ids));
  ph::ProcessId root = 0;
  ph::find_root_process(wunique("runvanecore.exe"), root);
  EXPECT_EQ(root, 0u);
  EXPECT_TRUE(ph::terminate_process(wunique("runvanecore")));
  EXPECT_FALSE(ph::terminate_process(pid));
  EXPECT_TRUE(test_support::program_runs(program)) << "another user's process was terminated";

  // The same program run as ourselves is seen (the check is the user, not the name).
  auto ours = StartSleeper(unique("runvanecore.exe"));
  ids.clear();
  EXPECT_TRUE(ph::list_process_ids(wunique("runvanecore.exe"), ids));
  EXPECT_EQ(ids, std::vector<ph::ProcessId>{static_cast<ph::ProcessId>(ours.pid())});
}

TEST(CommandLine, SplitFollowsTheWindowsRules) {
  struct Case {
    std::wstring line;
    std::vector<std::wstring> args;
  };
  const Case cases[] = {
      {L"", {}},
      {L"  a\t b  ", {L"a", L"b"}},
      {L"\"a b\" c", {L"a b", L"c"}},
      {L"\"\"", {L""}},
      {L"a\\b c\\\\", {L"a\\b", L"c\\\\"}},    // backslashes not before a quote stay
      {L"a\\\\\"b c\"", {L"a\\b c"}},          // 2n backslashes: n, quote opens quoting
      {L"a\\\"b", {L"a\"b"}},                  // 2n+1: n and a literal quote
      {L"\"a\"\"b\" c", {L"a\"b", L"c"}},      // "" inside quotes is a quote
      {L"x\"y z\"w", {L"xy zw"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ph::split_command_line(c.line), c.args) << std::string(c.line.begin(), c.line.end());
}

TEST(CommandLine, JoinRoundTripsThroughSplit) {
  const std::vector<std::vector<std::wstring>> cases = {
      {L"plain", L"--data=ABCDEF"},
      {L"with space", L"", L"tab\there"},
      {L"quote\"inside", L"trailing\\", L"both \\\"x\\", L"\\\\server\\share dir\\"},
      {L"中文 路径", L"é"},
  };
  for (const auto& args : cases) EXPECT_EQ(ph::split_command_line(ph::join_command_line(args)), args);
  EXPECT_EQ(ph::join_command_line({L"a", L"b c"}), L"a \"b c\"");
}

}  // namespace
