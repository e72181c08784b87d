/*
 * Finds a per-user place for a program's lock file and takes an exclusive, non-blocking lock on it
 * that the process keeps until it ends. acquire_instance_lock checks the name and asks
 * instance_lock_path for the file. That path falls back to private_user_dir under /tmp when
 * $XDG_RUNTIME_DIR is unset, empty or relative. FileLock's three results then map onto the
 * caller's three, with errno set on failure.
 */
#include "platform/instance_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_lock.h"

namespace platform {

std::string private_user_dir(const std::string& parent) {
  const std::string dir = parent + "/vora-" + std::to_string(::geteuid());
  // EEXIST is let through because the directory may remain from an earlier run; the checks below
  // decide whether it may be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // In a shared directory anyone may have made the name first: only a real
  // directory of ours, closed to others, will do.
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return {};
  return dir;
}

std::string instance_lock_path(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative or empty $XDG_RUNTIME_DIR counts as unset.
  const std::string dir = (runtime && *runtime == '/') ? std::string(runtime) : private_user_dir("/tmp");
  return dir.empty() ? std::string() : dir + "/" + name + ".lock";
}

InstanceLockResult acquire_instance_lock(const std::string& name) {
  // A slash in the name would put the lock file in a subdirectory of the chosen directory.
  if (name.empty() || name.find('/') != std::string::npos) return InstanceLockResult::kFailed;
  const std::string path = instance_lock_path(name);
  if (path.empty()) {
    // instance_lock_path sets no errno of its own, so the caller gets one here.
    errno = EACCES;
    return InstanceLockResult::kFailed;
  }
  FileLock lock;
  switch (lock.TryLock(path)) {
    case FileLock::Result::kLocked:
      lock.HoldForProcessLife();
      return InstanceLockResult::kCreated;
    case FileLock::Result::kBusy:
      return InstanceLockResult::kAlreadyHeld;
    case FileLock::Result::kFailed:
      errno = lock.error();
      break;
  }
  return InstanceLockResult::kFailed;
}

}  // namespace platform
