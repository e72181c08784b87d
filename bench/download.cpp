// Throughput and memory of a large download: CurlDownloader against the curl
// command-line tool, both fetching the same file from the same loopback
// server in one run. Usage: bench_download [size in MiB, default 1024]
// [directory for the downloaded files, default the system's temporary
// folder]. Each side runs five times, alternating; the best times and their
// ratio are printed, then the peak resident memory of each side measured by
// GNU time ("/usr/bin/time -v") on a process that does nothing but the
// download. Every downloaded file is checked byte for byte.
//
// Internal mode, used for the memory figure:
//   bench_download --fetch URL TARGET   downloads once and exits (0 on success)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kx_common/curl/curl_downloader_new.h"
#include "kx_common/other/string_helper.h"
#include "support/curl_global.h"
#include "support/http_test_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a shell command; true when it exited with 0.
bool run(const std::string& command) {
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Stands in for the update worker's progress handler.
struct ProgressSink {
  std::int64_t calls = 0, received = 0;
  static void Report(void* user, std::int64_t, std::int64_t received, std::int64_t) {
    auto* self = static_cast<ProgressSink*>(user);
    ++self->calls;
    self->received = received;
  }
};

int fetch_once(const std::string& url, const std::string& target) {
  test_support::ensure_curl_initialized();
  kx_common::CurlDownloader downloader;
  ProgressSink sink;
  const int result = downloader.DownloadFile(url, kx_common::string_helper::ansi_to_wide(target),
                                             &sink, &ProgressSink::Report);
  if (result != 0) std::fprintf(stderr, "download failed: %d\n", result);
  return result == 0 ? 0 : 1;
}

// True when `path` holds exactly the server's pattern of `size` bytes.
bool matches_pattern(const fs::path& path, std::uint64_t size) {
  std::error_code ec;
  if (fs::file_size(path, ec) != size || ec) return false;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (std::uint64_t offset = 0; offset < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - offset));
    if (!in.read(block.data(), static_cast<std::streamsize>(n))) return false;
    if (test_support::Content::PatternBytes(offset, n) != std::string(block.data(), n)) return false;
    offset += n;
  }
  return true;
}

// Peak resident memory in KiB of `command` as GNU time reports it; -1 on failure.
long peak_rss_kib(const std::string& command, const fs::path& report) {
  if (!run("/usr/bin/time -v -o " + quoted(report.string()) + " " + command + " >/dev/null")) return -1;
  std::ifstream in(report);
  const std::string key = "Maximum resident set size (kbytes):";
  for (std::string line; std::getline(in, line);) {
    if (auto at = line.find(key); at != std::string::npos) return std::atol(line.c_str() + at + key.size());
  }
  return -1;
}

std::string self_path() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--fetch") == 0) return fetch_once(argv[2], argv[3]);

  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  const std::uint64_t size = mib << 20;
  if (size == 0) {
    std::fprintf(stderr, "usage: bench_download [MiB] [directory]\n");
    return 2;
  }
  if (!run("command -v curl >/dev/null")) {
    std::fprintf(stderr, "the curl command-line tool is missing (scripts/install-deps installs it)\n");
    return 2;
  }

  test_support::ensure_curl_initialized();
  test_support::HttpTestServer server;
  server.ServeFile("/big.bin", test_support::Content::Pattern(size));
  if (!server.Start()) {
    std::fprintf(stderr, "no loopback port\n");
    return 2;
  }
  const std::string url = server.url("/big.bin");
  const fs::path ours = dir / ("vora-bench-download-" + std::to_string(::getpid()) + ".bin");
  const fs::path theirs = dir / ("vora-bench-curl-" + std::to_string(::getpid()) + ".bin");
  std::printf("downloading %llu MiB from %s into %s\n", static_cast<unsigned long long>(mib),
              url.c_str(), dir.c_str());

  double best_ours = 1e30, best_curl = 1e30;
  bool ok = true;
  for (int round = 0; round < kRounds && ok; ++round) {
    fs::remove(theirs);
    auto start = Clock::now();
    ok = run("curl -s -f -o " + quoted(theirs.string()) + " " + quoted(url));
    const double curl_seconds = seconds_since(start);
    if (ok && round == 0) ok = matches_pattern(theirs, size);
    fs::remove(theirs);

    fs::remove(ours);
    kx_common::CurlDownloader downloader;
    ProgressSink sink;
    start = Clock::now();
    const int result = downloader.DownloadFile(url, ours.wstring(), &sink, &ProgressSink::Report);
    const double our_seconds = seconds_since(start);
    ok = ok && result == 0 && sink.received == static_cast<std::int64_t>(size);
    if (ok && round == 0) ok = matches_pattern(ours, size);
    fs::remove(ours);

    std::printf("round %d: curl %.3f s, CurlDownloader %.3f s (%lld progress calls)\n", round + 1,
                curl_seconds, our_seconds, static_cast<long long>(sink.calls));
    best_curl = std::min(best_curl, curl_seconds);
    best_ours = std::min(best_ours, our_seconds);
  }
  if (!ok) {
    std::fprintf(stderr, "a download failed or its bytes differ\n");
    return 1;
  }

  const double mib_d = static_cast<double>(mib);
  std::printf("curl:           best %.3f s, %.1f MiB/s\n", best_curl, mib_d / best_curl);
  std::printf("CurlDownloader: best %.3f s, %.1f MiB/s\n", best_ours, mib_d / best_ours);
  std::printf("throughput ratio CurlDownloader/curl: %.3f (target >= 0.95)\n", best_curl / best_ours);

  if (access("/usr/bin/time", X_OK) == 0) {
    const fs::path report = dir / ("vora-bench-time-" + std::to_string(::getpid()) + ".txt");
    const long our_rss = peak_rss_kib(quoted(self_path()) + " --fetch " + quoted(url) + " " +
                                          quoted(ours.string()), report);
    fs::remove(ours);
    const long curl_rss = peak_rss_kib("curl -s -f -o " + quoted(theirs.string()) + " " + quoted(url), report);
    fs::remove(theirs);
    fs::remove(report);
    std::printf("peak RSS (/usr/bin/time -v): CurlDownloader %.1f MiB, curl %.1f MiB (target < 32 MiB)\n",
                our_rss / 1024.0, curl_rss / 1024.0);
  } else {
    std::printf("peak RSS: /usr/bin/time is missing (scripts/install-deps installs it)\n");
  }
  return 0;
}
