#pragma once
// Writes a release package: a standard ZIP archive (minizip) whose entries
// arrive already compressed, so that files can be deflated on many threads
// and the archive still be written in one fixed order. Every entry carries the
// same fixed date and its Unix mode, so the same input gives the same bytes.
// Writes the disk; one thread uses one writer.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vora_release {

class PackageWriter {
 public:
  PackageWriter() = default;
  ~PackageWriter();  // an archive still open is closed as it stands
  PackageWriter(const PackageWriter&) = delete;
  PackageWriter& operator=(const PackageWriter&) = delete;

  // Creates (replaces) the archive. False when it cannot be created.
  [[nodiscard]] bool Open(const std::filesystem::path& path);

  // Starts a file entry. `deflated`: the bytes written next are a raw deflate
  // stream; otherwise they are the file's bytes as they are.
  [[nodiscard]] bool BeginFile(const std::string& name, bool deflated, std::uint64_t size,
                               bool executable);
  [[nodiscard]] bool Write(const void* bytes, std::size_t count);
  // Ends the entry with the CRC-32 and the size of the uncompressed file.
  [[nodiscard]] bool EndFile(std::uint32_t crc, std::uint64_t size);

  // A directory entry ("name/"), for directories that hold no file.
  [[nodiscard]] bool AddDirectory(const std::string& name);

  // Writes the central directory and closes the archive.
  [[nodiscard]] bool Close();

 private:
  void* zip_ = nullptr;
};

}  // namespace vora_release
