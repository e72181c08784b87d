/*
 * Writes zip archives from ZipEntry lists with minizip and reads them back, for tests of archive
 * handling. An entry with stated_size is written raw, with that size and the CRC of its real data,
 * so its header can claim a size the data does not have. make_zip builds through a temporary file,
 * and read_zip returns all entries or none.
 */
#include "support/zip_builder.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include "support/temp_dir.h"

namespace test_support {

bool write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const ZipEntry& e : entries) {
    zip_fileinfo info{};
    info.tmz_date = {0, 0, 12, 1, 0, 2024};
    // The upper byte of made_by names the host system and the lower one the zip version, here 2.0;
    // a Unix host makes readers take the mode from the high 16 bits of external_fa.
    uLong made_by = 20;  // DOS host, ZIP 2.0
    if (e.unix_mode) {
      info.external_fa = static_cast<uLong>(*e.unix_mode) << 16;
      made_by = (3u << 8) | 20;  // Unix host
    }
    const bool raw = e.stated_size.has_value();
    int method = e.deflate && !raw ? Z_DEFLATED : 0;
    if (zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                method ? Z_DEFAULT_COMPRESSION : 0, raw ? 1 : 0, -MAX_WBITS, 8,
                                Z_DEFAULT_STRATEGY, nullptr, 0, made_by, 0, raw ? 1 : 0) != ZIP_OK) {
      ok = false;
      break;
    }
    if (!e.data.empty() &&
        zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())) != ZIP_OK)
      ok = false;
    if (raw) {
      const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
      if (zipCloseFileInZipRaw64(zip, *e.stated_size, crc) != ZIP_OK) ok = false;
    } else if (zipCloseFileInZip(zip) != ZIP_OK) {
      ok = false;
    }
    if (!ok) break;
  }
  // The archive is closed even after a failed entry, and the result is false if any step failed.
  if (zipClose(zip, nullptr) != ZIP_OK) ok = false;
  return ok;
}

std::string make_zip(const std::vector<ZipEntry>& entries) {
  TempDir dir("zip");
  const auto path = dir.path() / "archive.zip";
  if (!write_zip(path, entries)) return {};
  return read_file(path);
}

std::vector<ZipEntry> read_zip(const std::filesystem::path& path) {
  std::vector<ZipEntry> out;
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return out;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    char name[1024] = {0};
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name) - 1, nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzOpenCurrentFile(zip) != UNZ_OK) {
      out.clear();
      break;
    }
    std::string data(static_cast<std::size_t>(info.uncompressed_size), '\0');
    const int n = data.empty() ? 0 : unzReadCurrentFile(zip, data.data(), static_cast<unsigned>(data.size()));
    // The entry counts only when the read returned every byte and closing reported no error;
    // minizip checks the CRC there once the whole entry is read.
    const bool whole = unzCloseCurrentFile(zip) == UNZ_OK && n >= 0 && static_cast<std::size_t>(n) == data.size();
    if (!whole) {
      out.clear();
      break;
    }
    // stated_size is never set, and the Unix mode is not read back.
    out.emplace_back(name, std::move(data), std::nullopt, info.compression_method != 0);
  }
  unzClose(zip);
  return out;
}

}  // namespace test_support
