/*
 * Reads a path's size, times, inode and device with stat and converts both times to nanoseconds.
 * The result is empty unless the path is exactly the requested kind, after links are followed.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>
#include <time.h>

namespace platform {
namespace {

// For example, 2 s and 5 ns give 2000000005.
std::int64_t to_ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

std::optional<FileIdentity> identity_of(const std::string& path, mode_t type) {
  struct stat st{};
  // Masking with S_IFMT makes the comparison exact, so a directory never passes as a regular file.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IFMT) != type) return std::nullopt;
  FileIdentity id;
  id.size = static_cast<std::int64_t>(st.st_size);
  id.mtime_ns = to_ns(st.st_mtim);
  id.ctime_ns = to_ns(st.st_ctim);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.device = static_cast<std::uint64_t>(st.st_dev);
  return id;
}

}  // namespace

std::optional<FileIdentity> regular_file_identity(const std::string& path) { return identity_of(path, S_IFREG); }

std::optional<FileIdentity> directory_identity(const std::string& path) { return identity_of(path, S_IFDIR); }

std::int64_t now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return to_ns(t);
}

}  // namespace platform
