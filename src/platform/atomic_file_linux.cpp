/*
 * Replaces a file's whole content in four steps: write the bytes to a uniquely named temporary
 * file beside the target, copy the old permission bits onto it, flush it, and rename it over the
 * target. The parent directory is then flushed so that the rename itself survives a crash.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

// Loops over short writes and retries after EINTR. A write that returns 0 counts as a failure
// rather than looping forever. Empty `bytes` succeed without any write.
bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the rename itself durable; a failure here does not undo the rename.
void sync_parent_dir(const std::string& path) {
  // For "a/b.txt" the directory is "a", for "b.txt" it is ".", and for "/b" it is "/".
  std::string::size_type slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".")
                    : slash == 0              ? std::string("/")
                                              : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool replace_file_atomically(const std::string& path, const std::string& bytes) {
  if (path.empty() || path.back() == '/') return false;
  struct stat target {};
  const bool existed = ::stat(path.c_str(), &target) == 0;
  // A missing target is fine. stat follows links, so a link to a regular file passes, and the
  // rename then replaces the link itself.
  if (existed && !S_ISREG(target.st_mode)) return false;

  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  // Names run "<path>.tmp-<pid>-<n>". Only EEXIST moves on to the next name, up to 64 tries. Any
  // other open error, such as a missing or unwritable directory, fails at once.
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // 0666 under the umask: the mode a new file would get from a plain open.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = write_all(fd, bytes);
  if (ok && existed) ok = ::fchmod(fd, target.st_mode & 07777) == 0;
  // The data is flushed before the rename, so the target never names a file whose bytes are not
  // yet on disk.
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) {
    sync_parent_dir(path);
    return true;
  }
  ::unlink(temp.c_str());
  return false;
}

}  // namespace platform
