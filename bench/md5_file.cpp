// Digest of a large file: file_md5_hex against md5sum on the same file in one
// run. Usage: bench_md5_file [size in MiB, default 1024] [directory, default
// the system's temporary folder]. Writes the file, warms the page cache with
// one untimed read, then times each side a few times and prints the best times
// and their ratio. Both digests must agree.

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

#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool write_file(const std::filesystem::path& path, std::size_t mib) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  std::mt19937_64 gen(1810);
  for (std::size_t i = 0; i < mib && out; ++i) {
    for (std::size_t k = 0; k + 8 <= block.size(); k += 8) {
      const std::uint64_t v = gen();
      std::memcpy(block.data() + k, &v, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return static_cast<bool>(out);
}

// Runs md5sum on the file; its lower-case digest, or empty on failure.
std::string md5sum(const std::filesystem::path& path) {
  const std::string command = "md5sum '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  char buffer[128] = {};
  std::size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, pipe);
  int status = ::pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || n < 32) return {};
  return std::string(buffer, 32);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::filesystem::path dir = argc > 2 ? std::filesystem::path(argv[2])
                                             : std::filesystem::temp_directory_path();
  const std::filesystem::path file = dir / "bench_md5_file.bin";
  constexpr int kRounds = 3;

  std::printf("writing %zu MiB to %s\n", mib, file.c_str());
  if (!write_file(file, mib)) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    return 1;
  }
  const std::string warm = md5sum(file);  // untimed: brings the file into the page cache

  double ours = 1e9, theirs = 1e9;
  std::wstring our_digest;
  std::string their_digest;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    our_digest = kx_common::file_md5_hex(file.wstring());
    ours = std::min(ours, seconds_since(start));
    start = Clock::now();
    their_digest = md5sum(file);
    theirs = std::min(theirs, seconds_since(start));
  }
  std::error_code ec;
  std::filesystem::remove(file, ec);

  const std::string ours_text = kx_common::string_helper::wide_to_utf8(our_digest);
  const bool agree = !their_digest.empty() && kx_common::string_helper::to_lower(ours_text) == their_digest;
  std::printf("file_md5_hex  %8.3f s  %7.1f MiB/s  %s\n", ours, mib / ours, ours_text.c_str());
  std::printf("md5sum        %8.3f s  %7.1f MiB/s  %s\n", theirs, mib / theirs, their_digest.c_str());
  std::printf("ratio file_md5_hex / md5sum: %.3f (best of %d, warm cache)\n", ours / theirs, kRounds);
  if (!agree) {
    std::fprintf(stderr, "digests differ\n");
    return 1;
  }
  return 0;
}
