/*
 * Checks the platform helpers for locking, private per-user directories and side-file names.
 * FileLock is exercised within this process and against forked children, with a pipe ordering the
 * steps so the parent only waits once a child holds the lock. Other cases plant links, directories
 * and files owned by another user where a lock or directory is expected, and require the helper to
 * refuse them. Another user's ownership is only tested when running as root, since chown needs it.
 */
#include "platform/file_lock.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/atomic_file_writer.h"
#include "platform/instance_lock.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::FileLock;
using namespace std::chrono_literals;

using test_support::exit_code_in_child;

TEST(FileLock, OneHolderAtATimeAcrossProcessesUntilReleased) {
  test_support::TempDir dir("file lock");
  const std::string path = (dir.path() / ".install.lock").string();
  FileLock first;
  ASSERT_EQ(first.TryLock(path), FileLock::Result::kLocked);
  // The lock file must be created readable and writable only by its owner.
  EXPECT_EQ((fs::status(path).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  FileLock second;
  EXPECT_EQ(second.TryLock(path), FileLock::Result::kBusy);
  // A forked child sees kBusy too, so the lock holds across processes and not just between objects
  // in one process.
  EXPECT_EQ(exit_code_in_child([&] { return static_cast<int>(FileLock().TryLock(path)); }),
            static_cast<int>(FileLock::Result::kBusy));
  // A waiter that is told to give up does so while the lock is still held.
  int asked = 0;
  // The give-up callback returns true on its third call, so LockWithin returns kBusy long before
  // the ten-minute limit.
  EXPECT_EQ(second.LockWithin(path, 10min, [&] { return ++asked == 3; }), FileLock::Result::kBusy);
  EXPECT_EQ(asked, 3);
  // A waiter gets the lock once the holder (here a child process) ends.
  first.Release();
  // The pipe makes the parent wait until the child reports it holds the lock; otherwise LockWithin
  // could win the lock before the child.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    FileLock lock;
    const char ok = lock.TryLock(path) == FileLock::Result::kLocked ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    // The child keeps the lock for 300 ms and then exits, which lets the parent's waiting
    // LockWithin succeed.
    usleep(300 * 1000);
    // _exit skips the child's copy of atexit handlers and test teardown.
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  EXPECT_EQ(second.LockWithin(path, 1min, nullptr), FileLock::Result::kLocked);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST(FileLock, PlantedLinksDirectoriesAndOthersFilesAreRefused) {
  test_support::TempDir dir("file lock");
  const fs::path target = dir.path() / "victim";
  fs::create_symlink(target, dir.path() / "link.lock");
  fs::create_directory(dir.path() / "dir.lock");
  FileLock lock;
  EXPECT_EQ(lock.TryLock((dir.path() / "link.lock").string()), FileLock::Result::kFailed);
  // Opening through the link must not follow it, otherwise the missing target would be created.
  EXPECT_FALSE(fs::exists(target)) << "a planted link must not create its target";
  EXPECT_EQ(lock.TryLock((dir.path() / "dir.lock").string()), FileLock::Result::kFailed);
  EXPECT_EQ(lock.TryLock((dir.path() / "missing" / "x.lock").string()), FileLock::Result::kFailed);
  if (geteuid() == 0) {
    const fs::path theirs = dir.path() / "theirs.lock";
    std::ofstream(theirs).put('x');
    // With uid and gid 65534, the file belongs to a user other than root.
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(lock.TryLock(theirs.string()), FileLock::Result::kFailed);
  }
  // After all these failures the object holds no lock.
  EXPECT_FALSE(lock.held());
}

TEST(PrivateUserDir, OnlyADirectoryOfOursClosedToOthersIsUsed) {
  const std::string own = "vora-" + std::to_string(geteuid());
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;  // what stands at the name before
    bool usable;
  };
  const Case cases[] = {
      {"nothing: created 0700", [](const fs::path&) {}, true},
      {"our private directory", [](const fs::path& p) { fs::create_directory(p); fs::permissions(p, fs::perms::owner_all); },
       true},
      {"a link to a directory", [](const fs::path& p) {
         fs::create_directory(p.string() + "-real");
         fs::permissions(p.string() + "-real", fs::perms::owner_all);
         fs::create_directory_symlink(p.string() + "-real", p);
       }, false},
      {"a directory others may enter", [](const fs::path& p) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
       }, false},
      {"a file", [](const fs::path& p) { std::ofstream(p).put('x'); }, false},
      {"another user's directory", [](const fs::path& p) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms::owner_all);
         // Without root the chown fails, so the directory is opened to everyone instead, which is
         // refused as well.
         if (chown(p.c_str(), 65534, 65534) != 0) fs::permissions(p, fs::perms::all);  // not root: unusable anyway
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir parent("private dir");
    const fs::path expected = parent.path() / own;
    c.plant(expected);
    const std::string got = platform::private_user_dir(parent.path().string());
    if (!c.usable) {
      EXPECT_EQ(got, "");
      continue;
    }
    EXPECT_EQ(got, expected.string());
    struct stat info {};
    // lstat is used so a link at the name would not pass as a directory; the mode must be exactly
    // 0700.
    ASSERT_EQ(lstat(got.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
}

TEST(SideFileName, OnlyTheWritersOwnPatternMatches) {
  // Accepted names are a dot, a non-empty target name and ".tmp-" followed by exactly six letters
  // or digits; the cases reject a missing dot, five or seven characters, a dash in the suffix and
  // an empty target.
  const std::pair<const char*, bool> cases[] = {
      {".runvane.exe.tmp-a1B2c3", true}, {".config.ini.tmp-XXXXXX", true}, {". .tmp-000000", true},
      {"runvane.exe.tmp-a1B2c3", false},  // no leading dot
      {".runvane.exe.tmp-a1B2c", false},  // five characters
      {".runvane.exe.tmp-a1B2c34", false}, {".runvane.exe.tmp-a1B2-3", false},
      {".tmp-a1B2c3", false},             // no target name
      {".runvane.exe.part", false},       {"runvane.exe", false}, {"", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(platform::is_side_file_name(name), expected) << name;
}

}  // namespace
