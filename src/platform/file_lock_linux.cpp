#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace platform {

FileLock::Result FileLock::TryLock(const std::string& path) {
  Release();
  error_ = 0;
  // Bounded: only a lock file that is replaced between our open and our
  // lock, each time, makes us try again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
      error_ = errno;
      return Result::kFailed;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
      error_ = EPERM;
      ::close(fd);
      return Result::kFailed;
    }
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return Result::kBusy;
      error_ = error;
      return Result::kFailed;
    }
    // The file we locked must still be the one at the name: a holder that
    // removed it, or a new file put in its place, would let a second locker
    // in through the new file.
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      fd_ = fd;
      return Result::kLocked;
    }
    ::close(fd);
  }
  error_ = EAGAIN;
  return Result::kFailed;
}

FileLock::Result FileLock::LockWithin(const std::string& path, std::chrono::milliseconds limit,
                                      const std::function<bool()>& give_up) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const Result result = TryLock(path);
    if (result != Result::kBusy || std::chrono::steady_clock::now() >= deadline || (give_up && give_up()))
      return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string FileLock::ReadText() const {
  std::string text;
  char buffer[256];
  for (off_t at = 0; fd_ >= 0 && text.size() < 4096;) {
    const ssize_t n = ::pread(fd_, buffer, sizeof(buffer), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

bool FileLock::WriteText(const std::string& text) {
  if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void FileLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
