#include "support/zip_builder.h"

#include <unzip.h>
#include <zip.h>

#include "support/temp_dir.h"

namespace test_support {

bool write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  zipFile zf = zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE);
  if (!zf) return false;
  bool ok = true;
  for (const ZipEntry& e : entries) {
    zip_fileinfo info{};
    const int method = e.stored ? 0 : Z_DEFLATED;
    if (zipOpenNewFileInZip64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                              Z_DEFAULT_COMPRESSION, 0) != ZIP_OK ||
        zipWriteInFileInZip(zf, e.bytes.data(), static_cast<unsigned>(e.bytes.size())) != ZIP_OK ||
        zipCloseFileInZip(zf) != ZIP_OK) {
      ok = false;
      break;
    }
  }
  return zipClose(zf, nullptr) == ZIP_OK && ok;
}

std::string make_zip(const std::vector<ZipEntry>& entries) {
  TempDir dir("zip");
  const auto path = dir.path() / "archive.zip";
  if (!write_zip(path, entries)) return {};
  return read_file(path);
}

std::vector<ZipEntry> read_zip(const std::filesystem::path& path) {
  std::vector<ZipEntry> out;
  unzFile uf = unzOpen64(path.string().c_str());
  if (!uf) return out;
  for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
    char name[1024] = {0};
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(uf, &info, name, sizeof(name) - 1, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    if (unzOpenCurrentFile(uf) != UNZ_OK) break;
    std::string bytes(static_cast<std::size_t>(info.uncompressed_size), '\0');
    const int n = unzReadCurrentFile(uf, bytes.data(), static_cast<unsigned>(bytes.size()));
    unzCloseCurrentFile(uf);
    if (n < 0 || static_cast<std::size_t>(n) != bytes.size()) break;
    out.push_back({name, std::move(bytes), info.compression_method == 0});
  }
  unzClose(uf);
  return out;
}

}  // namespace test_support
