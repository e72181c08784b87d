/*
 * Serves resource packages behind one read interface: a ZIP archive read through minizip, either
 * from a file or from bytes in memory, or a folder of loose files. Every entry name passes through
 * EntryName first, so callers may use backslashes and leading slashes. For an in-memory archive,
 * minizip gets a table of callbacks whose opaque pointer is the MemoryStream owned by the package,
 * and each open makes its own cursor over the same bytes. A ZipPackage holds one minizip handle
 * with a shared current-entry cursor, so every lookup and read holds its mutex. Both kinds of
 * reader refuse entries above kMaxEntryBytes.
 */
#include "uikit/resource_package.h"

#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "kx_common/log/logger.h"
#include "kx_common/other/string_helper.h"

namespace uikit {

namespace sh = kx_common::string_helper;

// The span is stored, not copied, so the bytes must outlive this instance; a second call with the
// same type and id replaces the earlier blob.
void ModuleInstance::AddResource(const std::wstring& type, int id,
                                 std::span<const std::uint8_t> bytes) {
  resources_[{type, id}] = bytes;
}

std::optional<std::span<const std::uint8_t>> ModuleInstance::FindResource(const std::wstring& type,
                                                                          int id) const {
  auto it = resources_.find({type, id});
  if (it == resources_.end()) return std::nullopt;
  return it->second;
}

namespace {

// Turns a wide name into the UTF-8, slash-separated form with no leading slash; for example
// L"\\img\\bg.png" becomes "img/bg.png". Dropping leading slashes also keeps FolderPackage's
// folder_ / name from becoming an absolute path that would replace the folder.
std::string EntryName(const std::wstring& name) {
  std::string n = sh::wide_to_utf8(name);
  std::replace(n.begin(), n.end(), '\\', '/');
  while (!n.empty() && n.front() == '/') n.erase(n.begin());
  return n;
}

// --- a read-only stream over bytes in memory, in minizip's I/O interface ---
struct MemoryStream {
  const std::uint8_t* data;
  std::uint64_t size;
  // Read offset; MemSeek and MemRead keep it within 0..size, which the size - pos subtraction in
  // MemRead relies on.
  std::uint64_t pos;
};

// Only a read-only open succeeds; any other mode gives nullptr, and the file name minizip passes
// is ignored. The new cursor starts at 0 and is freed by MemClose, while the source stays owned by
// the package.
voidpf ZCALLBACK MemOpen(voidpf opaque, const void*, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  auto* source = static_cast<const MemoryStream*>(opaque);
  return new MemoryStream{source->data, source->size, 0};
}

uLong ZCALLBACK MemRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<MemoryStream*>(stream);
  // Copies at most what is left after pos; for example size 100, pos 90 and a request of 64 give
  // 10 bytes.
  const std::uint64_t n = std::min<std::uint64_t>(size, s->size - s->pos);
  if (n == 0) return 0;  // also for an empty package, whose data may be null
  std::memcpy(buf, s->data + s->pos, n);
  s->pos += n;
  return static_cast<uLong>(n);
}

// Writing is refused by reporting that no bytes were written.
uLong ZCALLBACK MemWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK MemTell(voidpf, voidpf stream) { return static_cast<MemoryStream*>(stream)->pos; }

long ZCALLBACK MemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<MemoryStream*>(stream);
  std::uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = s->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = s->size; break;
    default: return -1;
  }
  // Offsets are unsigned, so no seek can move backwards past the base; the first test also keeps
  // base + offset from wrapping. On failure pos is unchanged.
  if (offset > s->size || base + offset > s->size) return -1;
  s->pos = base + offset;
  return 0;
}

int ZCALLBACK MemClose(voidpf, voidpf stream) {
  delete static_cast<MemoryStream*>(stream);
  return 0;
}

// No error is ever reported through this hook; failures show up as short reads or a -1 seek.
int ZCALLBACK MemError(voidpf, voidpf) { return 0; }

// One open archive; reads are serialised by a lock.
class ZipPackage : public ResourcePackage {
 public:
  // source is null for a ZIP opened from a file; for one in memory it is the stream the callbacks
  // were given, kept alive as long as zip_.
  ZipPackage(unzFile zip, std::unique_ptr<MemoryStream> source, std::wstring description)
      : zip_(zip), source_(std::move(source)), description_(std::move(description)) {}
  // unzClose runs in the body, before the members are destroyed, so source_ is still alive while
  // minizip closes its stream.
  ~ZipPackage() override { unzClose(zip_); }

  std::optional<std::string> Read(const std::wstring& name) const override {
    const std::string entry = EntryName(name);
    // minizip keeps one cursor per archive: one reader at a time.
    std::lock_guard<std::mutex> guard(lock_);
    // 2: compare names ignoring case, as the package's authors expect.
    if (unzLocateFile(zip_, entry.c_str(), 2) != UNZ_OK) {
      LOG_ERROR("%s has no entry %s", sh::wide_to_utf8(description_).c_str(), entry.c_str());
      return std::nullopt;
    }
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      LOG_ERROR("cannot read the entry header of %s", entry.c_str());
      return std::nullopt;
    }
    // Bit 0 of the entry's general-purpose flag marks encryption, and such entries are refused.
    if (info.flag & 1) {
      LOG_ERROR("entry %s of %s is encrypted", entry.c_str(), sh::wide_to_utf8(description_).c_str());
      return std::nullopt;
    }
    if (info.uncompressed_size > kMaxEntryBytes) {
      LOG_ERROR("entry %s is too large (%llu bytes)", entry.c_str(),
                static_cast<unsigned long long>(info.uncompressed_size));
      return std::nullopt;
    }
    if (unzOpenCurrentFile(zip_) != UNZ_OK) {
      LOG_ERROR("cannot open entry %s", entry.c_str());
      return std::nullopt;
    }
    std::string out;
    // The reserve trusts the header's size only because it was checked against kMaxEntryBytes
    // above.
    out.reserve(static_cast<std::size_t>(info.uncompressed_size));
    char buffer[64 * 1024];
    int n = 0;
    while ((n = unzReadCurrentFile(zip_, buffer, sizeof(buffer))) > 0) {
      // The header's size is a claim; the limit holds for what really comes.
      if (out.size() + static_cast<std::size_t>(n) > kMaxEntryBytes) {
        // A negative n sends an oversized entry to the same damaged-entry error as a read failure.
        n = -1;
        break;
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
    // unzCloseCurrentFile checks the CRC once the whole entry was read.
    const int close_rc = unzCloseCurrentFile(zip_);
    if (n < 0 || close_rc != UNZ_OK) {
      LOG_ERROR("entry %s of %s is damaged", entry.c_str(), sh::wide_to_utf8(description_).c_str());
      return std::nullopt;
    }
    return out;
  }

  std::wstring Describe() const override { return description_; }

  // Reports the size the header claims, without reading the entry; 0 both for a missing entry and
  // for an empty one.
  std::uint64_t StatedSize(const std::wstring& name) const override {
    const std::string entry = EntryName(name);
    std::lock_guard<std::mutex> guard(lock_);
    unz_file_info64 info{};
    if (unzLocateFile(zip_, entry.c_str(), 2) != UNZ_OK ||
        unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      return 0;
    }
    return info.uncompressed_size;
  }

 private:
  // mutable so that the const Read and StatedSize can lock it.
  mutable std::mutex lock_;
  unzFile zip_;
  std::unique_ptr<MemoryStream> source_;
  std::wstring description_;
};

class FolderPackage : public ResourcePackage {
 public:
  explicit FolderPackage(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::optional<std::string> Read(const std::wstring& name) const override {
    const std::filesystem::path path = folder_ / EntryName(name);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A missing file, a directory or an unreadable path all set ec; the size is checked before
    // anything is allocated.
    if (ec || size > kMaxEntryBytes) {
      LOG_ERROR("cannot read %s", path.string().c_str());
      return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string out(static_cast<std::size_t>(size), '\0');
    // If the file shrank after file_size the read comes up short and fails; if it grew, only the
    // first size bytes are returned.
    if (!in.read(out.data(), static_cast<std::streamsize>(size))) {
      LOG_ERROR("cannot read %s", path.string().c_str());
      return std::nullopt;
    }
    return out;
  }

  std::wstring Describe() const override { return folder_.wstring(); }

  std::uint64_t StatedSize(const std::wstring& name) const override {
    std::error_code ec;
    const auto size = std::filesystem::file_size(folder_ / EntryName(name), ec);
    // 0 both when the file is missing and when it is empty.
    return ec ? 0 : size;
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace

std::shared_ptr<ResourcePackage> ResourcePackage::OpenZipInMemory(std::span<const std::uint8_t> bytes,
                                                                  const std::wstring& description) {
  // This stream's pos is never used; it only carries data and size to MemOpen, which makes the
  // cursors.
  auto source = std::make_unique<MemoryStream>(MemoryStream{bytes.data(), bytes.size(), 0});
  zlib_filefunc64_def funcs{};
  funcs.zopen64_file = MemOpen;
  funcs.zread_file = MemRead;
  funcs.zwrite_file = MemWrite;
  funcs.ztell64_file = MemTell;
  funcs.zseek64_file = MemSeek;
  funcs.zclose_file = MemClose;
  funcs.zerror_file = MemError;
  funcs.opaque = source.get();
  // unzOpen2_64 calls MemOpen with funcs.opaque; the name "memory" only fills the interface. On
  // failure source is released when this returns.
  unzFile zip = unzOpen2_64("memory", &funcs);
  if (!zip) {
    LOG_ERROR("%s is not a ZIP archive", sh::wide_to_utf8(description).c_str());
    return nullptr;
  }
  // Ownership of the stream moves into the package only once minizip has accepted the archive.
  return std::make_shared<ZipPackage>(zip, std::move(source), description);
}

std::shared_ptr<ResourcePackage> ResourcePackage::OpenZipFile(const std::wstring& path) {
  const std::string narrow = sh::wide_to_utf8(path);
  unzFile zip = unzOpen64(narrow.c_str());
  if (!zip) {
    LOG_ERROR("cannot open the package %s", narrow.c_str());
    return nullptr;
  }
  // minizip reads the file itself, so no MemoryStream is kept.
  return std::make_shared<ZipPackage>(zip, nullptr, path);
}

std::shared_ptr<ResourcePackage> ResourcePackage::OpenFolder(const std::wstring& folder) {
  return std::make_shared<FolderPackage>(std::filesystem::path(sh::wide_to_utf8(folder)));
}

}  // namespace uikit
