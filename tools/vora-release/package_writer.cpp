#include "vora-release/package_writer.h"

#include <minizip/zip.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>

namespace vora_release {
namespace {

// "Version made by": Unix, so extractors honour the mode bits kept in the
// upper half of the external attributes; ZIP 2.0.
constexpr uLong kMadeByUnix = (3u << 8) | 20u;
// General-purpose flag bit 11: names are UTF-8.
constexpr uLong kUtf8Names = 1u << 11;
// Entries larger than this get ZIP64 sizes (a deflate stream can outgrow its input slightly).
constexpr std::uint64_t kZip64Threshold = 0xF0000000u;

zip_fileinfo fixed_info(std::uint32_t mode) {
  zip_fileinfo info{};
  // A fixed date keeps the archive's bytes independent of when it was made.
  info.tmz_date.tm_year = 2000;
  info.tmz_date.tm_mon = 0;
  info.tmz_date.tm_mday = 1;
  info.dosDate = 0;
  info.internal_fa = 0;
  info.external_fa = static_cast<uLong>(mode) << 16;
  return info;
}

}  // namespace

PackageWriter::~PackageWriter() {
  if (zip_) zipClose(static_cast<zipFile>(zip_), nullptr);
}

bool PackageWriter::Open(const std::filesystem::path& path) {
  if (zip_) return false;
  zip_ = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  return zip_ != nullptr;
}

bool PackageWriter::BeginFile(const std::string& name, bool deflated, std::uint64_t size,
                              bool executable) {
  if (!zip_) return false;
  zip_fileinfo info = fixed_info(S_IFREG | (executable ? 0755u : 0644u));
  int zip64 = size >= kZip64Threshold ? 1 : 0;
  return zipOpenNewFileInZip4_64(static_cast<zipFile>(zip_), name.c_str(), &info, nullptr, 0,
                                 nullptr, 0, nullptr, deflated ? Z_DEFLATED : 0,
                                 Z_DEFAULT_COMPRESSION, /*raw=*/1, -MAX_WBITS, DEF_MEM_LEVEL,
                                 Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, kUtf8Names,
                                 zip64) == ZIP_OK;
}

bool PackageWriter::Write(const void* bytes, std::size_t count) {
  if (!zip_) return false;
  const auto* p = static_cast<const char*>(bytes);
  while (count > 0) {
    unsigned piece = static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30));
    if (zipWriteInFileInZip(static_cast<zipFile>(zip_), p, piece) != ZIP_OK) return false;
    p += piece;
    count -= piece;
  }
  return true;
}

bool PackageWriter::EndFile(std::uint32_t crc, std::uint64_t size) {
  if (!zip_) return false;
  return zipCloseFileInZipRaw64(static_cast<zipFile>(zip_), size, crc) == ZIP_OK;
}

bool PackageWriter::AddDirectory(const std::string& name) {
  if (!zip_) return false;
  zip_fileinfo info = fixed_info(S_IFDIR | 0755u);
  info.external_fa |= 0x10;  // the MS-DOS directory attribute, for extractors that look only there
  std::string entry = name + "/";
  if (zipOpenNewFileInZip4_64(static_cast<zipFile>(zip_), entry.c_str(), &info, nullptr, 0, nullptr,
                              0, nullptr, 0, 0, 1, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                              nullptr, 0, kMadeByUnix, kUtf8Names, 0) != ZIP_OK)
    return false;
  return zipCloseFileInZipRaw64(static_cast<zipFile>(zip_), 0, 0) == ZIP_OK;
}

bool PackageWriter::Close() {
  if (!zip_) return false;
  int result = zipClose(static_cast<zipFile>(zip_), nullptr);
  zip_ = nullptr;
  return result == ZIP_OK;
}

}  // namespace vora_release
