#include "kx_common/other/zip_extractor.h"

#include <minizip/unzip.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "kx_common/log/logger.h"
#include "kx_common/other/string_helper.h"
#include "platform/atomic_file_writer.h"

namespace kx_common {
namespace {

namespace fs = std::filesystem;

// "Version made by" hosts whose external attributes carry a Unix mode.
constexpr unsigned kHostUnix = 3;
constexpr unsigned kHostMacOsX = 19;
constexpr std::size_t kChunkBytes = 64 * 1024;
// Files are made durable in batches, one flush for many files: a flush per
// file costs more than unpacking it. The batch is bounded so that a crash
// leaves few stray temporary files and the extra space in use stays small.
constexpr std::size_t kBatchFiles = 256;
constexpr std::uint64_t kBatchBytes = 128u << 20;

class Archive {
 public:
  explicit Archive(const std::string& path) : handle_(unzOpen64(path.c_str())) {}
  ~Archive() {
    if (handle_) unzClose(handle_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  unzFile get() const { return handle_; }

 private:
  unzFile handle_;
};

struct EntryInfo {
  std::string name;
  bool is_directory = false;
  bool is_symlink = false;
  bool is_special = false;  // device, fifo, socket
  std::optional<std::uint32_t> stored_mode;
  std::uint64_t size = 0;  // as the directory states it (the reader stops there)
};

bool read_entry_info(unzFile zip, EntryInfo& entry) {
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  std::vector<char> name(info.size_filename + 1, '\0');
  if (unzGetCurrentFileInfo64(zip, &info, name.data(), name.size(), nullptr, 0, nullptr, 0) != UNZ_OK)
    return false;
  entry.name.assign(name.data(), info.size_filename);
  entry.size = info.uncompressed_size;
  unsigned host = static_cast<unsigned>(info.version >> 8) & 0xFF;
  if (host == kHostUnix || host == kHostMacOsX) {
    std::uint32_t unix_mode = static_cast<std::uint32_t>(info.external_fa >> 16);
    std::uint32_t type = unix_mode & S_IFMT;
    entry.is_symlink = type == S_IFLNK;
    entry.is_directory = type == S_IFDIR;
    entry.is_special = type != 0 && type != S_IFREG && type != S_IFDIR && type != S_IFLNK;
    if (unix_mode & 0777) entry.stored_mode = unix_mode & 0777;
  }
  if (!entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\'))
    entry.is_directory = true;
  return true;
}

// Writes the current entry's data to a temporary file beside `target`, ready
// to be renamed over it once the batch it belongs to is on disk.
bool write_entry(unzFile zip, platform::AtomicFileWriter& writer, std::optional<std::uint32_t> stored_mode,
                 std::uint64_t& bytes, std::string& error) {
  if (!writer.Open()) {
    error = "cannot create a file beside it (errno " + std::to_string(writer.error()) + ")";
    return false;
  }
  if (unzOpenCurrentFile(zip) != UNZ_OK) {
    error = "cannot read the entry";
    return false;
  }
  std::vector<char> chunk(kChunkBytes);
  for (;;) {
    int n = unzReadCurrentFile(zip, chunk.data(), static_cast<unsigned>(chunk.size()));
    if (n == 0) break;
    if (n < 0) {
      unzCloseCurrentFile(zip);
      error = "entry data is damaged (" + std::to_string(n) + ")";
      return false;
    }
    if (!writer.Write(chunk.data(), static_cast<std::size_t>(n))) {
      unzCloseCurrentFile(zip);
      error = "write failed (errno " + std::to_string(writer.error()) + ")";
      return false;
    }
    bytes += static_cast<std::uint64_t>(n);
  }
  if (int rc = unzCloseCurrentFile(zip); rc != UNZ_OK) {
    error = rc == UNZ_CRCERROR ? "checksum mismatch" : "entry data is damaged (" + std::to_string(rc) + ")";
    return false;
  }
  if (!writer.Prepare(stored_mode, platform::AtomicFileWriter::Flush::kLater)) {
    error = "cannot finish the file (errno " + std::to_string(writer.error()) + ")";
    return false;
  }
  return true;
}

// Bytes the unpacking needs beyond what the files it replaces hold now: the
// stated sizes of the file entries that would be written (those whose names
// contain `wanted`, when given) less the sizes of their current targets.
// False when the directory cannot be read.
bool bytes_needed(unzFile zip, std::uint64_t entries, const std::string* wanted, const std::string& dest,
                  std::uint64_t& needed) {
  needed = 0;
  for (std::uint64_t index = 0; index < entries; ++index) {
    EntryInfo entry;
    if ((index == 0 ? unzGoToFirstFile(zip) : unzGoToNextFile(zip)) != UNZ_OK || !read_entry_info(zip, entry))
      return false;
    if (wanted && entry.name.find(*wanted) == std::string::npos) continue;
    const std::string relative = safe_entry_path(entry.name);
    if (relative.empty() || entry.is_directory || entry.is_symlink || entry.is_special) continue;
    std::error_code ec;
    const std::uintmax_t current = fs::file_size(dest + relative, ec);
    if (ec || current < entry.size) needed += entry.size - (ec ? 0 : current);
  }
  return true;
}

bool make_directories(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return fs::is_directory(path, ec);
}

}  // namespace

// A file written beside its target, waiting for its batch to be installed.
struct ZipExtractor::PendingFile {
  std::unique_ptr<platform::AtomicFileWriter> writer;
  std::string name;
};

std::string safe_entry_path(const std::string& stored_name) {
  if (stored_name.empty() || stored_name.find('\0') != std::string::npos) return {};
  std::string path = stored_name;
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.front() == '/') return {};
  // "C:..." names a drive on the system the archive was made on.
  if (path.size() >= 2 && path[1] == ':') return {};
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return {};
    start = end + 1;
  }
  return path;
}

bool ZipExtractor::ExtractAll(const std::wstring& archive, const std::wstring& destination) {
  return Extract(archive, nullptr, destination) && summary_.failed == 0;
}

bool ZipExtractor::ExtractMatching(const std::wstring& archive, const std::wstring& wanted,
                                   const std::wstring& destination) {
  const std::string wanted_text = string_helper::wide_to_ansi(wanted);
  return Extract(archive, &wanted_text, destination);
}

bool ZipExtractor::Extract(const std::wstring& archive, const std::string* wanted,
                           const std::wstring& destination) {
  summary_ = Summary{};
  const std::string archive_path = string_helper::wide_to_ansi(archive);
  std::string dest = string_helper::wide_to_ansi(destination);
  std::error_code ec;
  if (archive_path.empty() || !fs::is_regular_file(archive_path, ec)) {
    LOG_ERROR("unzip [%s]: no such archive", archive_path.c_str());
    return false;
  }
  if (dest.empty() || !make_directories(dest)) {
    LOG_ERROR("unzip [%s]: cannot create the destination [%s]", archive_path.c_str(), dest.c_str());
    return false;
  }
  if (dest.back() != '/') dest += '/';

  Archive zip(archive_path);
  unz_global_info64 global{};
  if (!zip.get() || unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) {
    LOG_ERROR("unzip [%s]: not a readable ZIP archive", archive_path.c_str());
    return false;
  }

  // An archive that cannot fit is refused before it fills the disk.
  std::uint64_t needed = 0;
  if (bytes_needed(zip.get(), global.number_entry, wanted, dest, needed)) {
    std::error_code space_ec;
    const fs::space_info space = fs::space(dest, space_ec);
    if (!space_ec && needed > space.available) {
      LOG_ERROR("unzip [%s]: its files need %llu bytes more, [%s] has %llu free", archive_path.c_str(),
                static_cast<unsigned long long>(needed), dest.c_str(),
                static_cast<unsigned long long>(space.available));
      return false;
    }
  }

  std::vector<PendingFile> pending;
  std::uint64_t pending_bytes = 0;
  for (ZPOS64_T index = 0; index < global.number_entry; ++index) {
    int moved = index == 0 ? unzGoToFirstFile(zip.get()) : unzGoToNextFile(zip.get());
    EntryInfo entry;
    if (moved != UNZ_OK || !read_entry_info(zip.get(), entry)) {
      // The directory breaks off here: nothing after it can be found.
      LOG_ERROR("unzip [%s]: directory unreadable at entry %llu of %llu", archive_path.c_str(),
                static_cast<unsigned long long>(index), static_cast<unsigned long long>(global.number_entry));
      return false;  // files not yet in place are discarded with `pending`
    }
    if (wanted && entry.name.find(*wanted) == std::string::npos) continue;

    std::string relative = safe_entry_path(entry.name);
    if (relative.empty()) {
      LOG_WARN("unzip [%s]: entry [%s] passed over: absolute or outside the destination",
               archive_path.c_str(), entry.name.c_str());
      ++summary_.passed_over;
      continue;
    }
    if (entry.is_symlink || entry.is_special) {
      LOG_WARN("unzip [%s]: entry [%s] passed over: %s", archive_path.c_str(), entry.name.c_str(),
               entry.is_symlink ? "symbolic link" : "not a file or directory");
      ++summary_.passed_over;
      continue;
    }

    const std::string target = dest + relative;
    if (entry.is_directory) {
      if (make_directories(target)) {
        ++summary_.written;
      } else {
        LOG_ERROR("unzip [%s]: cannot create directory [%s]", archive_path.c_str(), target.c_str());
        ++summary_.failed;
      }
      continue;
    }
    const std::string parent = fs::path(target).parent_path().string();
    std::string error;
    auto writer = std::make_unique<platform::AtomicFileWriter>(target);
    if (!make_directories(parent)) {
      error = "cannot create its directory";
    } else if (write_entry(zip.get(), *writer, entry.stored_mode, pending_bytes, error)) {
      pending.push_back({std::move(writer), entry.name});
      if (pending.size() >= kBatchFiles || pending_bytes >= kBatchBytes) {
        InstallPending(archive_path, dest, pending);
        pending_bytes = 0;
      }
      continue;
    }
    LOG_ERROR("unzip [%s]: entry [%s] not written to [%s]: %s", archive_path.c_str(),
              entry.name.c_str(), target.c_str(), error.c_str());
    ++summary_.failed;
  }
  InstallPending(archive_path, dest, pending);

  LOG_INFO("unzip [%s] to [%s]: %zu written, %zu passed over, %zu failed", archive_path.c_str(),
           dest.c_str(), summary_.written, summary_.passed_over, summary_.failed);
  return true;
}

void ZipExtractor::InstallPending(const std::string& archive_path, const std::string& destination,
                                  std::vector<PendingFile>& pending) {
  if (pending.empty()) return;
  // Their data reaches the disk before any of them takes a target's place.
  if (!platform::flush_file_system(destination))
    LOG_WARN("unzip [%s]: cannot flush [%s] before installing", archive_path.c_str(), destination.c_str());
  for (PendingFile& file : pending) {
    if (file.writer->Rename()) {
      ++summary_.written;
    } else {
      LOG_ERROR("unzip [%s]: entry [%s] not written to [%s]: cannot replace it (errno %d)",
                archive_path.c_str(), file.name.c_str(), file.writer->target().c_str(), file.writer->error());
      ++summary_.failed;
    }
  }
  pending.clear();
  platform::flush_file_system(destination);
}

}  // namespace kx_common
