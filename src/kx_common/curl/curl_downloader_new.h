#pragma once
// Downloads one URL to one file on disk with resume. The length is probed with
// a HEAD request, the body is appended to "<target>.part" as it arrives
// (continuing from that file's size), and the target is replaced by the side
// file only after a complete transfer; on failure the target is untouched and
// the side file keeps what arrived. Downloads block the calling thread and run
// one at a time; Stop may be called from any thread. A downloader keeps its
// connections open between requests (the HEAD and the GET of a file, and the
// next file from the same host, reuse them); several downloaders may run on
// several threads at once. Every failure is logged
// at ERROR. Uses the network and the disk; expects libcurl's process-wide
// initialisation to have been done.

#include <atomic>
#include <cstdint>
#include <string>

namespace kx_common {

class CurlDownloader {
 public:
  // Receives the caller's pointer, the file's total size, the bytes it holds
  // so far (both counted from the start of the file, resumed bytes included)
  // and the average speed of this transfer in bytes per second.
  using ProgressCallback = void (*)(void* user, std::int64_t total, std::int64_t received,
                                    std::int64_t speed);

  // Results of DownloadFile besides libcurl's own codes (22 HTTP status of 400
  // or more, 23 the file could not be written or put in place, 28 time-out or
  // stalled connection, 33 the server cannot resume, 42 stopped, ...).
  static constexpr int kOk = 0;
  static constexpr int kSetupFailed = -999;  // no length, no handle, no side file, refused option

  // A transfer that receives nothing for this long ends with libcurl's 28.
  static constexpr int kDefaultStallSeconds = 60;

  CurlDownloader() = default;
  ~CurlDownloader();
  CurlDownloader(const CurlDownloader&) = delete;
  CurlDownloader& operator=(const CurlDownloader&) = delete;

  // Downloads `url` to `target`; `callback` (may be null) gets progress
  // reports with `user`. Gives kOk, kSetupFailed or libcurl's result code.
  [[nodiscard]] int DownloadFile(const std::string& url, const std::wstring& target, void* user,
                                 ProgressCallback callback);

  // The length a HEAD request for `url` announces (also for an error status),
  // or -1 when the request failed or announced none.
  double GetDownloadFileLength(const std::string& url);

  // Ends a running download at its next progress call (result 42). Has no
  // effect on a download that starts later.
  void Stop();

  // Changes how long a connection may stay silent before the transfer is
  // given up (seconds, at least 1).
  void SetStallTimeout(int seconds);

 private:
  struct ProgressContext;
  static int OnProgress(void* context, std::int64_t download_total, std::int64_t download_now,
                        std::int64_t upload_total, std::int64_t upload_now);
  // The downloader's one libcurl handle, reset for a new request (created on
  // first use); null when the library cannot give one.
  void* Handle();

  double content_length_ = -1;
  std::int64_t resume_byte_ = -1;
  std::atomic<bool> stop_{false};
  int stall_seconds_ = kDefaultStallSeconds;
  void* handle_ = nullptr;  // CURL*, kept for its connection cache
};

}  // namespace kx_common
