#pragma once
// Installing a file without ever leaving a half-written one in place of a good
// one: the bytes stream into a temporary file beside the target, which is
// flushed to disk, given its permission bits and renamed over the target. A
// crash at any moment leaves either the old or the new file. Also the rule
// for the permission bits of an installed file. Touches the disk; one writer
// belongs to one thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// True when the first bytes of a file show a program: an ELF header or "#!".
bool has_executable_header(const void* head, std::size_t size);

// Permission bits (0777 range) for an installed file: the mode stored with it
// when there is one (an archive's entry), else the mode of the file it
// replaces, else 0644; a program (see has_executable_header) is made
// executable wherever it is readable; never writable by others.
std::uint32_t installed_file_mode(std::optional<std::uint32_t> stored_mode,
                                  std::optional<std::uint32_t> replaced_mode,
                                  bool executable_content);

// Writes `bytes` to `path` (a native, UTF-8 path) through an AtomicFileWriter.
// An existing file keeps its permission bits. False when the directory does
// not exist or is not writable, the target is not a regular file, or any write
// fails; the old file is then untouched and no temporary file is left behind.
// Does not create directories.
[[nodiscard]] bool replace_file_atomically(const std::string& path, const std::string& bytes);

// True when `file_name` (a bare name) has the form of our temporary files,
// ".<target name>.tmp-XXXXXX" with six letters or digits: what a writer that
// was killed before its commit leaves behind.
bool is_side_file_name(const std::string& file_name);

// Flushes all data written so far to the file system that holds `path` (a
// file or directory on it); false when that could not be done.
bool flush_file_system(const std::string& path);

class AtomicFileWriter {
 public:
  // `target` is a native path; its directory must exist.
  explicit AtomicFileWriter(std::string target);
  ~AtomicFileWriter();  // discards a temporary file that was not committed
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Creates the temporary file; false when the directory cannot take it.
  [[nodiscard]] bool Open();
  [[nodiscard]] bool Write(const void* bytes, std::size_t count);
  // Flushes, sets the mode of installed_file_mode (with the target's current
  // mode as the replaced one) and renames over the target. False, with the
  // target untouched and the temporary file removed, on any failure (the
  // target is a directory, the disk is full ...).
  [[nodiscard]] bool Commit(std::optional<std::uint32_t> stored_mode = std::nullopt);

  // Commit in two steps, for installing many files at the cost of one flush:
  // Prepare(kLater) on each, one flush_file_system, then Rename on each. A
  // crash before the flush leaves old targets (and stray temporary files),
  // never a target with unwritten data.
  enum class Flush { kNow, kLater };
  // Sets the mode as Commit does and closes the temporary file; kNow also
  // flushes its data. False (temporary file removed) on failure.
  [[nodiscard]] bool Prepare(std::optional<std::uint32_t> stored_mode, Flush flush);
  // Renames the prepared file over the target; false (temporary file
  // removed, target untouched) on failure.
  [[nodiscard]] bool Rename();

  void Discard();

  // errno of the step that failed, 0 when none did.
  int error() const { return error_; }
  const std::string& target() const { return target_; }

 private:
  std::string target_;
  std::string temp_path_;
  int fd_ = -1;
  bool prepared_ = false;
  int error_ = 0;
  unsigned char head_[4] = {};
  std::size_t head_size_ = 0;
};

}  // namespace platform
