// The update list's up-to-date filter against md5sum over the same files in
// one run. Usage: bench_filter_up_to_date [files, default 5000] [total MiB,
// default 2048] [directory, default the system's temporary folder]. Writes a
// product of that many files (sizes spread around the mean), lists every file
// in an update list, warms the page cache with one untimed md5sum pass, then
// times FilterUpToDate (which hashes every listed file) and md5sum over the
// same files a few times each and prints the best times and their ratio. The
// digests of both sides must agree.

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"
#include "launcher_core/launcher_core_wrapper.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// md5sum over `files` (one process, through xargs); digest by path, upper case.
std::map<std::string, std::string> md5sum(const std::vector<fs::path>& files, const fs::path& list_file) {
  {
    std::ofstream list(list_file, std::ios::binary | std::ios::trunc);
    for (const auto& f : files) list << f.string() << '\0';
  }
  const std::string command = "xargs -0 -a '" + list_file.string() + "' md5sum";
  std::map<std::string, std::string> digests;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return digests;
  char line[8192];
  while (std::fgets(line, sizeof(line), pipe)) {
    std::string text(line);
    if (text.size() < 35) continue;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    digests[text.substr(34)] = kx_common::string_helper::to_upper(text.substr(0, 32));
  }
  ::pclose(pipe);
  return digests;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 5000;
  const std::size_t total_mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2048;
  const fs::path base = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
  const fs::path root = base / "bench_filter_up_to_date";
  const fs::path app = root / "app";
  constexpr int kRounds = 3;
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(app / "data");

  // Sizes between a quarter and 1.75 times the mean, summing to the total.
  std::mt19937_64 gen(1810);
  const std::uint64_t total = static_cast<std::uint64_t>(total_mib) << 20;
  const std::uint64_t mean = total / count;
  std::vector<std::uint64_t> sizes(count);
  std::uint64_t sum = 0;
  for (auto& s : sizes) {
    s = mean / 4 + gen() % (mean * 3 / 2 + 1);
    sum += s;
  }
  sizes.back() += total > sum ? total - sum : 0;

  std::printf("writing %zu files, %zu MiB, to %s\n", count, total_mib, app.c_str());
  std::vector<fs::path> files;
  std::vector<char> block(1 << 20);
  std::string list = "<Release><Product>";
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "data\\file" + std::to_string(i) + ".bin";
    const fs::path path = app / "data" / ("file" + std::to_string(i) + ".bin");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::uint64_t left = sizes[i]; left > 0;) {
      for (std::size_t k = 0; k + 8 <= block.size(); k += 8) {
        const std::uint64_t v = gen();
        std::memcpy(block.data() + k, &v, 8);
      }
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    files.push_back(path);
    // Listed with a digest the file does not have: every entry is kept.
    list += "<I><N>" + name + "</N><M>00000000000000000000000000000000</M><URL>http://127.0.0.1/f</URL><L>" +
            std::to_string(sizes[i]) + "</L></I>";
  }
  list += "</Product></Release>";

  const fs::path list_file = root / "files.txt";
  const auto reference = md5sum(files, list_file);  // untimed: warms the page cache
  if (reference.size() != count) {
    std::fprintf(stderr, "md5sum gave %zu digests for %zu files\n", reference.size(), count);
    return 1;
  }

  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    LauncherCoreWrapper engine;
    if (!engine.Init("{}", kx_common::string_helper::ansi_to_wide(app.string())) ||
        engine.FormatUpdateList(list, "Product") != 0 || engine.update_list().size() != count) {
      std::fprintf(stderr, "cannot read the update list\n");
      return 1;
    }
    auto start = Clock::now();
    const int result = engine.FilterUpToDate();
    ours = std::min(ours, seconds_since(start));
    if (result != update_type::kUpdate || engine.update_list().size() != count) {
      std::fprintf(stderr, "unexpected filter result %d\n", result);
      return 1;
    }
    start = Clock::now();
    const auto digests = md5sum(files, list_file);
    theirs = std::min(theirs, seconds_since(start));
    if (digests != reference) {
      std::fprintf(stderr, "md5sum disagrees with itself\n");
      return 1;
    }
  }
  // The filter's digests must be md5sum's: check a sample with the same function.
  for (std::size_t i = 0; i < count; i += std::max<std::size_t>(1, count / 50)) {
    const std::string ours_digest = kx_common::string_helper::wide_to_ansi(
        kx_common::file_md5_hex(kx_common::string_helper::ansi_to_wide(files[i].string())));
    if (ours_digest != reference.at(files[i].string())) {
      std::fprintf(stderr, "digest of %s differs\n", files[i].c_str());
      return 1;
    }
  }
  std::printf("FilterUpToDate: %.3f s   md5sum: %.3f s   ratio: %.2f   (%u cores)\n", ours, theirs, ours / theirs,
              std::max(1u, std::thread::hardware_concurrency()));
  fs::remove_all(root, ec);
  return 0;
}
