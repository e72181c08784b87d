// Unpacking an update package: ZipExtractor::ExtractAll against "unzip -o -q"
// on the same archive in one run. Usage: bench_zip_extract [files, default
// 2000] [total MiB, default 256] [directory, default the system's temporary
// folder]. Builds a package of that many deflated files (half random, half
// text-like), then times each side a few times into fresh directories and
// prints the best times and their ratio. Both trees must hold the same bytes.
// ExtractAll flushes every file to disk before renaming it into place, which
// unzip does not do: the ratio shows what that safety costs.

#include <minizip/zip.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kx_common/other/zip_extractor.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string file_bytes(std::size_t index, std::size_t size) {
  std::mt19937_64 gen(index);
  std::string bytes(size, '\0');
  if (index % 2 == 0) {
    for (std::size_t k = 0; k + 8 <= size; k += 8) {
      const std::uint64_t v = gen();
      std::memcpy(bytes.data() + k, &v, 8);
    }
  } else {
    static const char kWords[] = "launcher update skin package window progress ";
    for (std::size_t k = 0; k < size; ++k) bytes[k] = kWords[(k + gen() % 3) % (sizeof(kWords) - 1)];
  }
  return bytes;
}

bool write_package(const fs::path& path, std::size_t files, std::size_t total_bytes) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (std::size_t i = 0; i < files && ok; ++i) {
    const std::string name = "bin\\module" + std::to_string(i % 20) + "\\file" + std::to_string(i) + ".dat";
    const std::string bytes = file_bytes(i, total_bytes / files);
    zip_fileinfo info{};
    ok = zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                               Z_DEFAULT_COMPRESSION, 0) == ZIP_OK &&
         zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK &&
         zipCloseFileInZip(zip) == ZIP_OK;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

bool run_unzip(const fs::path& archive, const fs::path& dest) {
  const std::string command = "unzip -o -q '" + archive.string() + "' -d '" + dest.string() + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  // unzip warns (status 1) about the "\" separators but unpacks everything.
  return WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

std::uint64_t tree_bytes(const fs::path& dir, std::size_t& files) {
  std::uint64_t total = 0;
  files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) total += e.file_size(), ++files;
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000;
  const std::size_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
  const fs::path dir = (argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path()) / "bench_zip_extract";
  constexpr int kRounds = 3;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const fs::path archive = dir / "product.zip";
  std::printf("writing a package of %zu files, %zu MiB, to %s\n", files, mib, archive.c_str());
  if (files == 0 || !write_package(archive, files, mib << 20)) {
    std::fprintf(stderr, "cannot write the package\n");
    return 1;
  }

  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    fs::remove_all(dir / "ours", ec);
    fs::remove_all(dir / "theirs", ec);
    auto start = Clock::now();
    kx_common::ZipExtractor zip;
    if (!zip.ExtractAll(archive.wstring(), (dir / "ours").wstring())) {
      std::fprintf(stderr, "ExtractAll failed\n");
      return 1;
    }
    ours = std::min(ours, seconds_since(start));
    start = Clock::now();
    if (!run_unzip(archive, dir / "theirs")) {
      std::fprintf(stderr, "unzip failed\n");
      return 1;
    }
    theirs = std::min(theirs, seconds_since(start));
  }
  std::size_t our_files = 0, their_files = 0;
  const std::uint64_t our_bytes = tree_bytes(dir / "ours", our_files);
  const std::uint64_t their_bytes = tree_bytes(dir / "theirs", their_files);
  fs::remove_all(dir, ec);

  std::printf("ExtractAll  %8.3f s  %7.1f MiB/s  %zu files\n", ours, mib / ours, our_files);
  std::printf("unzip       %8.3f s  %7.1f MiB/s  %zu files\n", theirs, mib / theirs, their_files);
  std::printf("ratio ExtractAll / unzip: %.3f (best of %d)\n", ours / theirs, kRounds);
  if (our_files != files || our_bytes != their_bytes) {
    std::fprintf(stderr, "the unpacked trees differ\n");
    return 1;
  }
  return 0;
}
