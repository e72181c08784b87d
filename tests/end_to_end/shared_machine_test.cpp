// The launcher on a shared machine: other users' programs beside ours,
// several launchers started at once on one install, and launchers killed in
// the middle of an update. Run for real against the release server of
// install_fixture.h.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "install_fixture.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::InOrder;
using e2e::ReleaseFile;
using test_support::ChildProcess;

using SharedMachine = e2e::Installation;

constexpr char kLockName[] = "{6EB5A626-9339-4577-8B61-78735E23A9F4}.lock";

// The product's data files of release `version`: `count` files of `size`
// bytes whose content tells the release apart.
std::vector<ReleaseFile> release_files(int version, int count, std::size_t size) {
  std::vector<ReleaseFile> files;
  std::mt19937 bytes(static_cast<unsigned>(version));
  for (int i = 0; i < count; ++i) {
    std::string content = "release " + std::to_string(version) + " file " + std::to_string(i) + "\n";
    while (content.size() < size) content.push_back(static_cast<char>('a' + bytes() % 26));
    files.push_back({"data\\file" + std::to_string(i) + ".bin", content});
  }
  return files;
}

// The release's update list: an installed product takes the changed single
// files instead of the product package the list also names.
std::vector<ReleaseFile> listed(std::vector<ReleaseFile> files) {
  files.insert(files.begin(), {"product.zip", "PK"});
  return files;
}

std::filesystem::path installed(const fs::path& install, const ReleaseFile& file) {
  std::string name = file.name;
  for (auto& c : name)
    if (c == '\\') c = '/';
  return install / name;
}

// Every side file (".<name>.tmp-XXXXXX") below `dir`.
std::vector<std::string> side_files(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 12 && name[0] == '.' && name.find(".tmp-") == name.size() - 11) found.push_back(it->path().string());
  }
  return found;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The thread ids ("[tid   123]") of the log lines that contain `part`.
std::set<std::string> threads_logging(const std::string& log, const std::string& part) {
  std::set<std::string> threads;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find(part) == std::string::npos) continue;
    const auto at = line.find("[tid");
    if (at != std::string::npos) threads.insert(line.substr(at, line.find(']', at) - at));
  }
  return threads;
}

// Five launchers started at once on one update of an installed product.
void run_five_at_once(e2e::Installation& t, const std::vector<ReleaseFile>& old_files,
                      const std::vector<ReleaseFile>& new_files) {
  for (const auto& f : old_files) t.dir_.write("install dir 安装/" + installed({}, f).string(), f.content);
  t.dir_.write("install dir 安装/config/config.ini", "[Install]\nflag=1\n");
  t.Publish(1811, listed(new_files), true);
  std::vector<ChildProcess> launchers;
  for (int i = 0; i < 5; ++i) {
    const fs::path program = t.install_ / "divedezavaduded.exe";
    launchers.push_back(ChildProcess::Start(program, {program.string()}, t.Environment()));
  }
  for (auto& launcher : launchers) EXPECT_EQ(launcher.Wait(120s), 0);
  ASSERT_TRUE(test_support::wait_until([&] { return t.ClientRuns(); }, 20s)) << t.Log();
  for (const auto& f : new_files)
    EXPECT_TRUE(test_support::read_file(installed(t.install_, f)) == f.content) << f.name << " is not the release's";
  // One worker downloaded every file once.
  const std::string log = t.Log();
  EXPECT_EQ(count_of(log, "download file success"), static_cast<int>(new_files.size())) << log;
  EXPECT_EQ(threads_logging(log, "download file: ").size(), 1u) << log;
  EXPECT_EQ(side_files(t.install_), std::vector<std::string>{});
}

TEST_F(SharedMachine, OtherUsersUpdaterCopiesAndClientAreLeftAlone) {
  if (!test_support::can_start_as_other_user()) GTEST_SKIP() << "needs root and setpriv";
  // Another user's install on this machine: two updater copies (two running
  // copies of ours would end our start with "quit 2") and a client started by
  // hand (ours would be terminated as one without start data).
  const fs::path theirs = dir_.path() / "their install";
  fs::create_directories(theirs);
  test_support::copy_program("/bin/sleep", theirs / "__update__.exe");
  test_support::copy_program("/bin/sleep", theirs / "runvane.exe");
  std::vector<ChildProcess> others;
  others.push_back(test_support::start_as_other_user(theirs / "__update__.exe", {"60"}));
  others.push_back(test_support::start_as_other_user(theirs / "__update__.exe", {"60"}));
  others.push_back(test_support::start_as_other_user(theirs / "runvane.exe", {"60"}));
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        return test_support::pids_of_program(theirs / "__update__.exe").size() == 2 &&
               test_support::program_runs(theirs / "runvane.exe");
      },
      5s));

  EXPECT_EQ(RunLauncher(), 0);
  const std::string log = Log();
  EXPECT_EQ(log.find("quit"), std::string::npos) << log;
  // Our client was started: the other user's client does not count as ours.
  ASSERT_TRUE(test_support::wait_until([&] { return !Report().empty(); }, 10s)) << log;
  EXPECT_EQ(ReportLines()[0].rfind("valid pid=", 0), 0u) << Report();
  EXPECT_EQ(test_support::pids_of_program(theirs / "__update__.exe").size(), 2u);
  EXPECT_TRUE(test_support::program_runs(theirs / "runvane.exe")) << "another user's client was terminated";
}

TEST_F(SharedMachine, FiveLaunchersAtOnceWithAWorkingInstanceLock) {
  run_five_at_once(*this, release_files(1810, 3, 300000), release_files(1811, 3, 300000));
  EXPECT_EQ(count_of(Log(), "quit 1"), 4) << Log();
}

TEST_F(SharedMachine, FiveLaunchersAtOnceWithAnInstanceLockThatCannotBeMade) {
  // A link planted at the lock's name: every launcher goes on, and only the
  // install lock keeps their workers apart.
  fs::create_symlink(dir_.path() / "elsewhere", dir_.path() / "run" / kLockName);
  run_five_at_once(*this, release_files(1810, 3, 300000), release_files(1811, 3, 300000));
  const std::string log = Log();
  EXPECT_EQ(count_of(log, "instance lock unavailable"), 5) << log;
  EXPECT_EQ(count_of(log, "quit"), 0) << log;
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere"));
  // Whoever waited for the install lock found the update done and did not
  // repeat it (a worker may also come after the first has ended, unwaiting).
  EXPECT_LE(count_of(log, "waiting for it to end"), count_of(log, "not updating a second time")) << log;
}

int env_number(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

TEST_F(SharedMachine, LauncherKilledAtARandomMomentOfAnUpdateLeavesNothingBroken) {
  // Each round publishes a new release, kills the launcher that updates to
  // it at a random moment (SIGKILL), checks what the kill left, then lets the
  // next run finish. VORA_KILL_ROUNDS (3 here; `make test-kill` runs 30) and
  // VORA_KILL_SEED choose the rounds and the moments.
  const int rounds = env_number("VORA_KILL_ROUNDS", 3);
  const int seed = env_number("VORA_KILL_SEED", 20261215);
  std::mt19937 rng(static_cast<unsigned>(seed));
  std::uniform_int_distribution<int> moment_ms(0, 400);
  constexpr int kFiles = 8;
  constexpr std::size_t kSize = 1000000;

  std::vector<ReleaseFile> current = release_files(1810, kFiles, kSize);
  for (const auto& f : current) dir_.write("install dir 安装/" + installed({}, f).string(), f.content);
  dir_.write("install dir 安装/config/config.ini", "[Install]\nflag=1\n");
  const fs::path runtime = dir_.path() / "data" / "vora_cef";  // the product's runtime directory
  int broken = 0, mixed = 0, left_after_kill = 0, left_after_next = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int version = 1811 + round;
    const std::vector<ReleaseFile> next = release_files(version, kFiles, kSize);
    Publish(version, listed(next), true);
    const fs::path program = install_ / "divedezavaduded.exe";
    // The moment: once this run's worker has begun (its first download), so
    // that kills land among the downloads and the installs.
    const std::string download = "download file: " + (install_ / "update" / "data").string();
    const int earlier = count_of(Log(), download);
    auto launcher = ChildProcess::Start(program, {program.string()}, Environment());
    test_support::wait_until([&] { return count_of(Log(), download) > earlier; }, 20s);
    std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(rng)));
    launcher.Kill();
    test_support::kill_program(client_);

    // What the kill left: every product file is one release's, whole.
    int new_ones = 0;
    for (int i = 0; i < kFiles; ++i) {
      const std::string bytes = test_support::read_file(installed(install_, next[i]));
      if (bytes == next[i].content) ++new_ones;
      else if (bytes != current[i].content) ++broken;
    }
    if (new_ones > 0 && new_ones < kFiles) ++mixed;
    left_after_kill += static_cast<int>(side_files(install_).size() + side_files(runtime).size());

    // The next run finishes the update and clears the litter.
    EXPECT_EQ(RunLauncher(), 0);
    ASSERT_TRUE(test_support::wait_until([&] { return ClientRuns(); }, 20s)) << Log();
    for (int i = 0; i < kFiles; ++i)
      EXPECT_TRUE(test_support::read_file(installed(install_, next[i])) == next[i].content) << next[i].name;
    auto left = side_files(install_);
    for (const auto& path : side_files(runtime)) left.push_back(path);
    left_after_next += static_cast<int>(left.size());
    EXPECT_EQ(left, std::vector<std::string>{});
    test_support::kill_program(client_);
    current = next;
  }
  EXPECT_EQ(broken, 0);
  std::cout << "kill test: seed " << seed << ", " << rounds << " rounds, " << mixed
            << " killed between files of the install, " << broken << " broken files, " << left_after_kill
            << " side files left by the kills, " << left_after_next << " left after the next run\n";
  RecordProperty("rounds", rounds);
  RecordProperty("broken", broken);
  RecordProperty("left_after_next", left_after_next);
}

}  // namespace
