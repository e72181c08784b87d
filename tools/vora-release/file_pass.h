#pragma once
// One read of a release file gives everything the release needs of it: its
// MD5 and size for the update list, its CRC-32 and deflated bytes for the
// package, and its published copy. Digest, copy and package therefore always
// agree, even if the source changes while it is read. Reads and writes the
// disk; many threads may run passes at once on different files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vora_release {

struct FilePass {
  bool ok = false;
  std::string error;            // why the pass failed; empty when ok
  std::string md5;              // 32 upper-case hex characters
  std::uint64_t size = 0;       // bytes read
  std::uint32_t crc = 0;        // CRC-32 of those bytes
  // True: the package stores the raw deflate stream below. False: deflating
  // does not pay, and the package stores the bytes as they are (read them
  // back from the published copy).
  bool deflated = false;
  std::uint64_t deflated_size = 0;
  std::string deflated_bytes;           // the stream, when it stayed in memory
  std::filesystem::path deflated_file;  // the stream, when it grew past the memory limit
};

struct FilePassTarget {
  std::filesystem::path copy;     // the published copy; must not exist yet
  std::filesystem::path spill;    // where a large deflate stream goes
  std::size_t memory_limit = 1 << 20;  // largest stream kept in memory
  bool executable = false;        // mode of the copy: 0755 instead of 0644
};

FilePass run_file_pass(const std::filesystem::path& source, const FilePassTarget& target);

}  // namespace vora_release
