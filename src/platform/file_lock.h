#pragma once
// Exclusive locks on lock files (flock), for "only one of us at a time":
// the single-instance lock and the install lock of an update. The lock file
// is never opened through a symbolic link and must be a regular file owned by
// us, so a link or file planted at its name makes the lock fail instead of
// locking something else. A lock ends when it is released, when its object
// goes, or with the process however it ends; the descriptor is close-on-exec,
// so started programs do not inherit it. Touches the disk; one object belongs
// to one thread.

#include <chrono>
#include <functional>
#include <string>

namespace platform {

class FileLock {
 public:
  enum class Result {
    kLocked,  // this object holds the lock
    kBusy,    // another holder has it (also another object of this process)
    kFailed,  // the lock file cannot be opened (link, not ours, no such directory ...) or locked
  };

  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock on `path` (created 0600 when missing) without waiting.
  [[nodiscard]] Result TryLock(const std::string& path);
  // Like TryLock, trying again every 100 ms while another holder has it, until
  // `limit` has passed or `give_up` says so (checked between tries).
  [[nodiscard]] Result LockWithin(const std::string& path, std::chrono::milliseconds limit,
                                  const std::function<bool()>& give_up);
  // The lock file's text, and replacing it, while the lock is held (a holder
  // may leave a note for the next one). Empty / false on failure.
  std::string ReadText() const;
  bool WriteText(const std::string& text);
  // Keeps the lock until the process ends (the object lets go of it).
  void HoldForProcessLife() { fd_ = -1; }
  void Release();
  bool held() const { return fd_ >= 0; }
  // errno of the last kFailed, 0 otherwise.
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace platform
