// Fuzz target: unpacking an update package (ZipExtractor::ExtractAll) and
// taking single files out of a skin package (ExtractMatching), with the input
// as the archive. Whatever the archive holds, everything written lands inside
// the destination folder, nothing there is a symbolic link or a device, and no
// temporary file is left behind (a name of that form that the archive itself
// holds is an entry, not a leftover).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "target_support.h"
#include "kx_common/other/zip_extractor.h"
#include "platform/atomic_file_writer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Walks everything below `area` (without following links) and checks that it
// lies inside `destination` and is a plain file or folder, and that no
// temporary file that `archive` (its bytes) does not name is left.
void check_area(const fs::path& area, const fs::path& destination, const std::string& archive) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(area, fs::directory_options::none, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    FUZZ_CHECK(!ec);
    const fs::path& path = it->path();
    const fs::file_status status = fs::symlink_status(path);
    if (fuzz::is_inside(path, destination)) {  // the destination and the folders made for it
      FUZZ_CHECK(fs::is_directory(status));
      continue;
    }
    FUZZ_CHECK(fuzz::is_inside(destination, path));
    FUZZ_CHECK(fs::is_regular_file(status) || fs::is_directory(status));
    const std::string name = path.filename().string();
    if (platform::is_side_file_name(name)) FUZZ_CHECK(archive.find(name) != std::string::npos);
    // Never writable by others.
    FUZZ_CHECK((status.permissions() & fs::perms::others_write) == fs::perms::none);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = fuzz::scratch() / "zip";
  const fs::path archive = root / "package.zip";
  // The destination sits two levels down, so an escape of one or two levels
  // still lands inside the area that is checked.
  const fs::path area = root / "area";
  const fs::path destination = area / "install" / "dest";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(area, ec);
  {
    std::ofstream out(archive, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  kx_common::ZipExtractor extractor;
  extractor.ExtractAll(test_support::to_wide(archive), test_support::to_wide(destination));
  const std::string bytes = fuzz::text_of(data, size);
  check_area(area, destination, bytes);

  fs::remove_all(area, ec);
  fs::create_directories(destination, ec);
  // Skin packages: the entries whose names contain the wanted text, below a
  // prefix that is the destination folder itself plus a separator.
  extractor.ExtractMatching(test_support::to_wide(archive), L"logo",
                            test_support::to_wide(destination) + L"/");
  check_area(area, destination, bytes);

  fs::remove_all(root, ec);
  return 0;
}
