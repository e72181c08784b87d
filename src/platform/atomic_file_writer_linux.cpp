/*
 * Installs files through a temporary file that mkostemp creates beside the target. Open creates
 * it, Write streams bytes into it while remembering the first four, and Prepare picks the mode,
 * flushes and closes it. Rename then moves it over the target. Commit runs Prepare(kNow) and
 * Rename, then flushes the directory. Any failure goes through Discard, which closes and unlinks
 * the temporary file. The destructor does the same for a writer that never finished.
 */
#include "platform/atomic_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

// ELF needs at least 4 bytes and "#!" needs 2. A null pointer never matches.
bool has_executable_header(const void* head, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(head);
  if (!bytes) return false;
  if (size >= 4 && std::memcmp(bytes, "\x7f" "ELF", 4) == 0) return true;
  return size >= 2 && bytes[0] == '#' && bytes[1] == '!';
}

// Examples: stored 0100755 gives 0755. Stored 0666 with executable content becomes 0777, then 0775
// without the others' write bit. With no modes at all, executable content turns 0644 into 0755.
std::uint32_t installed_file_mode(std::optional<std::uint32_t> stored_mode,
                                  std::optional<std::uint32_t> replaced_mode,
                                  bool executable_content) {
  std::uint32_t mode = 0644;
  if (stored_mode) mode = *stored_mode & 0777;
  else if (replaced_mode) mode = *replaced_mode & 0777;
  if (executable_content) {
    // Executable for whoever may read it, like "chmod +x" under a 022 mask.
    if (mode & S_IRUSR) mode |= S_IXUSR;
    if (mode & S_IRGRP) mode |= S_IXGRP;
    if (mode & S_IROTH) mode |= S_IXOTH;
  }
  return mode & ~static_cast<std::uint32_t>(S_IWOTH);
}

namespace {

// Makes a rename durable; a failure here does not undo the rename.
void sync_parent_dir(const std::string& path) {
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

// Only the leading dot, the ".tmp-" mark and the six trailing letters or digits are checked, never
// the target part. The minimum length of 13 leaves at least one name character, as in
// ".a.tmp-Ab12x9".
bool is_side_file_name(const std::string& name) {
  static const std::string kMark = ".tmp-";
  constexpr std::size_t kSuffix = 6;  // mkostemp's XXXXXX
  if (name.size() < 1 + 1 + kMark.size() + kSuffix || name[0] != '.') return false;
  const std::size_t mark = name.size() - kSuffix - kMark.size();
  if (name.compare(mark, kMark.size(), kMark) != 0) return false;
  for (std::size_t i = name.size() - kSuffix; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// syncfs flushes every file on the file system holding `path`, not only that file. Opening
// read-only also works for a directory.
bool flush_file_system(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::syncfs(fd) == 0;
  ::close(fd);
  return ok;
}

bool replace_file_atomically(const std::string& path, const std::string& bytes) {
  struct stat target {};
  // This also refuses FIFOs and other non-regular targets, whereas Prepare refuses only
  // directories.
  if (::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) return false;
  AtomicFileWriter writer(path);
  return writer.Open() && writer.Write(bytes.data(), bytes.size()) && writer.Commit();
}

AtomicFileWriter::AtomicFileWriter(std::string target) : target_(std::move(target)) {}

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

// Resetting here lets one writer be reused. Any earlier temporary file, prepared or not, is
// removed first.
bool AtomicFileWriter::Open() {
  Discard();
  error_ = 0;
  head_size_ = 0;
  if (target_.empty() || target_.back() == '/') {
    error_ = EINVAL;
    return false;
  }
  // A hidden name beside the target, so the rename never crosses file systems.
  auto slash = target_.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  // Truncating keeps the temporary name at no more than 1 + 200 + 11 characters, which stays under
  // the common 255-byte name limit.
  if (name.size() > 200) name.resize(200);
  std::string pattern = dir + "." + name + ".tmp-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkostemp fills in the six X characters and creates the file exclusively with mode 0600. The
  // real mode is set only in Prepare.
  fd_ = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    return false;
  }
  temp_path_.assign(buffer.data());
  return true;
}

bool AtomicFileWriter::Write(const void* bytes, std::size_t count) {
  if (fd_ < 0) {
    if (!error_) error_ = EBADF;
    return false;
  }
  const auto* p = static_cast<const unsigned char*>(bytes);
  // The first four bytes are gathered across calls so that Prepare can test them with
  // has_executable_header.
  if (head_size_ < sizeof(head_)) {
    std::size_t n = std::min(count, sizeof(head_) - head_size_);
    std::memcpy(head_ + head_size_, p, n);
    head_size_ += n;
  }
  while (count > 0) {
    ssize_t n = ::write(fd_, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      // After a failed write the temporary file is gone, and the writer needs Open again.
      Discard();
      return false;
    }
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool AtomicFileWriter::Commit(std::optional<std::uint32_t> stored_mode) {
  if (!Prepare(stored_mode, Flush::kNow) || !Rename()) return false;
  sync_parent_dir(target_);
  return true;
}

bool AtomicFileWriter::Prepare(std::optional<std::uint32_t> stored_mode, Flush flush) {
  // error_ is set only when none is recorded yet, so the errno of an earlier failure is kept.
  if (fd_ < 0 || prepared_) {
    if (!error_) error_ = EBADF;
    return false;
  }
  std::optional<std::uint32_t> replaced_mode;
  struct stat existing{};
  // The replaced mode is read now rather than at Open, so it reflects the target just before the
  // rename.
  if (::stat(target_.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      error_ = EISDIR;
      Discard();
      return false;
    }
    replaced_mode = existing.st_mode & 0777;
  }
  mode_t mode = installed_file_mode(stored_mode, replaced_mode, has_executable_header(head_, head_size_));
  if (::fchmod(fd_, mode) != 0 || (flush == Flush::kNow && ::fsync(fd_) != 0)) {
    error_ = errno;
    Discard();
    return false;
  }
  // fd_ is cleared before the close, so a Discard after a failed close does not close the
  // descriptor twice but still unlinks the file.
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    error_ = errno;
    Discard();
    return false;
  }
  prepared_ = true;
  return true;
}

bool AtomicFileWriter::Rename() {
  if (!prepared_) {
    if (!error_) error_ = EBADF;
    return false;
  }
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    error_ = errno;
    Discard();
    return false;
  }
  // The temporary name now refers to the installed target. Clearing it stops the destructor's
  // Discard from unlinking the new file.
  temp_path_.clear();
  prepared_ = false;
  return true;
}

// Discard can be called repeatedly and leaves error_ as it is.
void AtomicFileWriter::Discard() {
  prepared_ = false;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
}

}  // namespace platform
