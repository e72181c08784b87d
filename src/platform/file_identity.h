#pragma once
// What identifies one state of a file on disk without reading it: its size,
// modification and change times (nanoseconds), inode and device. Two equal
// identities of a path mean, in practice, unchanged bytes; a write, a
// replacement, a rename over it or a restored modification time all change at
// least the change time. Reads file metadata only; any thread may call it.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct FileIdentity {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;  // last modification, nanoseconds since the epoch
  std::int64_t ctime_ns = 0;  // last change of data or metadata, same scale
  std::uint64_t inode = 0;
  std::uint64_t device = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path` (a native path; symbolic links
// are followed, as opening the path would). Empty when the path does not
// exist, cannot be examined, or is not a regular file.
std::optional<FileIdentity> regular_file_identity(const std::string& path);

// The identity of the directory at `path`, the same way; empty for anything
// else.
std::optional<FileIdentity> directory_identity(const std::string& path);

// The system clock now, nanoseconds since the epoch, on the scale of the
// identities' times.
std::int64_t now_ns();

}  // namespace platform
