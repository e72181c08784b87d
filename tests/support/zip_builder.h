#pragma once
// Writing ZIP archives for tests, including the ones a careful reader must
// refuse: any stored name ("../x", "/abs", "C:\x"), Unix modes and file types
// (symbolic links), stored or deflated data. For tests only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct ZipEntry {
  ZipEntry(std::string name_, std::string data_, std::optional<std::uint32_t> unix_mode_ = std::nullopt,
           bool deflate_ = true)
      : name(std::move(name_)), data(std::move(data_)), unix_mode(unix_mode_), deflate(deflate_) {}

  std::string name;  // stored as given
  std::string data;
  // Full Unix st_mode (type and permission bits), stored with a Unix "made
  // by" host; none: a DOS host without Unix attributes.
  std::optional<std::uint32_t> unix_mode;
  bool deflate = true;  // false: stored uncompressed
  // When set, the entry is stored as it is but claims this uncompressed size
  // (an archive that lies about how much it unpacks to); below 4 GiB, which
  // is what minizip's reader reports.
  std::optional<std::uint64_t> stated_size;
};

// Writes the archive; false when it could not be written.
bool write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// The archive's bytes, for readers that take a ZIP in memory; empty on failure.
std::string make_zip(const std::vector<ZipEntry>& entries);

// Every entry of the archive at `path` (name, data, stored or deflated), in
// archive order; empty when it cannot be read whole.
std::vector<ZipEntry> read_zip(const std::filesystem::path& path);

// Convenience forms of unix_mode.
inline constexpr std::uint32_t kRegularFile = 0100000;
inline constexpr std::uint32_t kSymlink = 0120000;
inline constexpr std::uint32_t kDirectory = 0040000;

}  // namespace test_support
