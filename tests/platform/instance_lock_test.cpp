/*
 * Tests the per-user instance lock. Each test points XDG_RUNTIME_DIR at a fresh temporary
 * directory, so lock files land there. The tests check what acquire_instance_lock reports from
 * this process and from forked children, that the descriptor is close-on-exec and that the
 * fallback directory is private. They also check that a planted symlink, an empty name and a name
 * containing "../" are refused.
 */
#include "platform/instance_lock.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using test_support::exit_code_in_child;

using platform::InstanceLockResult;

class InstanceLock : public ::testing::Test {
 protected:
  // Both the old value and whether the variable existed at all are saved, so TearDown can restore
  // an unset variable as unset rather than as empty.
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old) saved_ = old;
    had_ = old != nullptr;
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (had_) setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }

  // The directory name holds a space and a non-ASCII letter, so the lock path must pass such
  // characters through unchanged, which the first test compares byte for byte.
  test_support::TempDir dir_{"runtime dir ü"};
  std::string saved_;
  bool had_ = false;
};

TEST_F(InstanceLock, SecondHolderIsToldTheLockExists) {
  const std::string name = "{6EB5A626-9339-4577-8B61-78735E23A9F4}";
  EXPECT_EQ(platform::instance_lock_path(name), (dir_.path() / (name + ".lock")).string());
  EXPECT_EQ(platform::acquire_instance_lock(name), InstanceLockResult::kCreated);
  EXPECT_EQ(platform::acquire_instance_lock(name), InstanceLockResult::kAlreadyHeld);
  // The child runs its own acquire while the parent still holds the lock. The result comes back as
  // the child's exit code, so the enum values must fit in 0..255.
  EXPECT_EQ(exit_code_in_child([&] { return static_cast<int>(platform::acquire_instance_lock(name)); }),
            static_cast<int>(InstanceLockResult::kAlreadyHeld));
}

TEST_F(InstanceLock, LockEndsWithTheProcessThatHeldIt) {
  const std::string name = "ends-with-holder";
  // The child takes the lock and exits without releasing it. The parent then gets kCreated again,
  // so the lock does not outlive its holder.
  EXPECT_EQ(exit_code_in_child([&] { return static_cast<int>(platform::acquire_instance_lock(name)); }),
            static_cast<int>(InstanceLockResult::kCreated));
  EXPECT_EQ(platform::acquire_instance_lock(name), InstanceLockResult::kCreated);
}

TEST_F(InstanceLock, DescriptorIsNotInheritedByStartedPrograms) {
  const std::string name = "close-on-exec";
  ASSERT_EQ(platform::acquire_instance_lock(name), InstanceLockResult::kCreated);
  const auto lock_file = std::filesystem::path(platform::instance_lock_path(name));
  bool found = false;
  // Finds the descriptor among this process's open ones whose link target is the lock file.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(fd.path(), ec) != lock_file) continue;
    found = true;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    std::string key, flags;
    // fdinfo holds "key value" pairs; pairs are skipped until "flags:", whose value is octal.
    while (info >> key >> flags && key != "flags:") {}
    EXPECT_NE(std::stoul(flags, nullptr, 8) & 02000000, 0u) << "O_CLOEXEC";
  }
  // Without this check, the loop would pass vacuously if no descriptor pointed at the lock file.
  EXPECT_TRUE(found);
}

TEST_F(InstanceLock, WithoutRuntimeDirTheLockLivesInAPrivateDirectory) {
  unsetenv("XDG_RUNTIME_DIR");
  const std::string dir = "/tmp/vora-" + std::to_string(geteuid());
  // With no runtime directory, the path falls back to a directory under /tmp ending in the
  // effective user id, e.g. "-1000" for uid 1000.
  EXPECT_EQ(platform::instance_lock_path("name"), dir + "/name.lock");
  struct stat info {};
  // lstat does not follow links, so a symlink at that path fails S_ISDIR; a mode & 077 of zero
  // means no group or other permission bits are set.
  ASSERT_EQ(lstat(dir.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST_F(InstanceLock, PlantedLinkAndBadNamesFail) {
  std::filesystem::create_symlink(dir_.path() / "elsewhere", dir_.path() / "planted.lock");
  EXPECT_EQ(platform::acquire_instance_lock("planted"), InstanceLockResult::kFailed);
  // The link's target does not exist beforehand, so its absence afterwards shows nothing was
  // created through the link.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "elsewhere"));
  EXPECT_EQ(platform::acquire_instance_lock(""), InstanceLockResult::kFailed);
  EXPECT_EQ(platform::acquire_instance_lock("../escape"), InstanceLockResult::kFailed);
}

}  // namespace
