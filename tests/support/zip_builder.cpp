#include "support/zip_builder.h"

#include <minizip/zip.h>

namespace test_support {

bool write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const ZipEntry& e : entries) {
    zip_fileinfo info{};
    info.tmz_date = {0, 0, 12, 1, 0, 2024};
    uLong made_by = 20;  // DOS host, ZIP 2.0
    if (e.unix_mode) {
      info.external_fa = static_cast<uLong>(*e.unix_mode) << 16;
      made_by = (3u << 8) | 20;  // Unix host
    }
    int method = e.deflate ? Z_DEFLATED : 0;
    if (zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                e.deflate ? Z_DEFAULT_COMPRESSION : 0, 0, -MAX_WBITS, 8,
                                Z_DEFAULT_STRATEGY, nullptr, 0, made_by, 0, 0) != ZIP_OK) {
      ok = false;
      break;
    }
    if (!e.data.empty() &&
        zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())) != ZIP_OK)
      ok = false;
    if (zipCloseFileInZip(zip) != ZIP_OK) ok = false;
    if (!ok) break;
  }
  if (zipClose(zip, nullptr) != ZIP_OK) ok = false;
  return ok;
}

}  // namespace test_support
