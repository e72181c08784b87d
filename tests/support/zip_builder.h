#pragma once
// Writes ZIP archives for tests (layout packages, update packages) with
// minizip: each entry deflated unless asked to be stored. For tests only.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct ZipEntry {
  std::string name;   // "layout/MainWnd.xml"
  std::string bytes;
  bool stored = false;  // true: no compression
};

// Writes `entries` to a new archive at `path` (replacing a file there).
// False when the archive cannot be written.
bool write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// The archive's bytes; empty on failure.
std::string make_zip(const std::vector<ZipEntry>& entries);

// Every entry of the archive at `path`, in archive order; empty when it
// cannot be read.
std::vector<ZipEntry> read_zip(const std::filesystem::path& path);

}  // namespace test_support
