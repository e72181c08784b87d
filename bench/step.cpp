// One timed step of `make bench` (bench/run_bench.py), run as its own
// process so that the driver times every row the same way and alternates it
// with the reference tool:
//   bench_step filter DIR LIST.xml     FilterUpToDate over DIR with no digest cache
//   bench_step md5 FILE                file_md5_hex
//   bench_step extract ZIP DIR         ZipExtractor::ExtractAll
//   bench_step log-hidden DIR N        N lines through the logger, hidden
//   bench_step log-plain FILE N        the same N lines, fprintf + fflush each
// Prints the step's own seconds on standard output; exit code 0 on success.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kx_common/log/logger.h"
#include "kx_common/other/md5.h"
#include "kx_common/other/other.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/other/zip_extractor.h"
#include "launcher_core/digest_cache.h"
#include "launcher_core/launcher_core_wrapper.h"

namespace {

namespace fs = std::filesystem;
namespace sh = kx_common::string_helper;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The line every log row writes: as long as a typical launcher line.
constexpr char kLine[] = "download file: /opt/vora/update/data/skin/default/images/button_%06d.png";

int filter(const char* dir, const char* list_path) {
  const std::wstring app = sh::ansi_to_wide(std::string(dir));
  std::error_code ec;
  fs::remove(sh::wide_to_ansi(DigestCache::PathFor(app)), ec);
  const std::string list = read_all(list_path);
  LauncherCoreWrapper engine;
  if (!engine.Init("{}", app) || engine.FormatUpdateList(list, "Product") != 0) return 1;
  const auto start = Clock::now();
  const int result = engine.FilterUpToDate();
  std::printf("%.6f\n", seconds_since(start));
  return result == update_type::kNothing || result == update_type::kUpdate ? 0 : 1;
}

int md5(const char* file) {
  const auto start = Clock::now();
  const std::wstring digest = kx_common::file_md5_hex(sh::ansi_to_wide(std::string(file)));
  std::printf("%.6f\n", seconds_since(start));
  return digest.empty() ? 1 : 0;
}

int extract(const char* zip, const char* dir) {
  const auto start = Clock::now();
  kx_common::ZipExtractor extractor;
  const bool ok = extractor.ExtractAll(sh::ansi_to_wide(std::string(zip)), sh::ansi_to_wide(std::string(dir)));
  std::printf("%.6f\n", seconds_since(start));
  return ok ? 0 : 1;
}

int log_hidden(const char* dir, long lines) {
  const auto start = Clock::now();
  {
    kx_common::FileLogger logger(L"vora", sh::ansi_to_wide(std::string(dir)) + L"/bench_");
    logger.set_level(static_cast<std::int32_t>(kx_common::LogLevel::kInfo));
    logger.enable_cipher();
    for (long i = 0; i < lines; ++i)
      logger.log(static_cast<std::int32_t>(kx_common::LogLevel::kInfo), __FILE__, "bench", __LINE__, kLine,
                 static_cast<int>(i));
  }
  std::printf("%.6f\n", seconds_since(start));
  return 0;
}

int log_plain(const char* file, long lines) {
  const auto start = Clock::now();
  std::FILE* out = std::fopen(file, "ab");
  if (!out) return 1;
  for (long i = 0; i < lines; ++i) {
    std::fprintf(out, kLine, static_cast<int>(i));
    std::fputs("\r\n", out);
    std::fflush(out);
  }
  std::fclose(out);
  std::printf("%.6f\n", seconds_since(start));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string step = argc > 1 ? argv[1] : "";
  if (step == "filter" && argc == 4) return filter(argv[2], argv[3]);
  if (step == "md5" && argc == 3) return md5(argv[2]);
  if (step == "extract" && argc == 4) return extract(argv[2], argv[3]);
  if (step == "log-hidden" && argc == 4) return log_hidden(argv[2], std::atol(argv[3]));
  if (step == "log-plain" && argc == 4) return log_plain(argv[2], std::atol(argv[3]));
  std::fprintf(stderr, "usage: bench_step filter|md5|extract|log-hidden|log-plain ARGS (see the source)\n");
  return 2;
}
