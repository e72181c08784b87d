#include "kx_common/curl/curl_downloader_new.h"

#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <type_traits>

#include "kx_common/curl/curl_options.h"
#include "kx_common/log/logger.h"
#include "kx_common/other/string_helper.h"

// Lines go out under the names log readers search for, without the namespace.
#define DOWNLOADER_LOG(function, ...)                                               \
  do {                                                                              \
    if (::kx_common::FileLogger* downloader_logger_ = ::kx_common::g_logger)        \
      downloader_logger_->log(static_cast<std::int32_t>(::kx_common::LogLevel::kError), \
                              __FILE__, function, __LINE__, __VA_ARGS__);           \
  } while (0)
#define LENGTH_LOG(...) DOWNLOADER_LOG("CurlDownloader::GetDownloadFileLength", __VA_ARGS__)
#define DOWNLOAD_LOG(...) DOWNLOADER_LOG("CurlDownloader::DownloadFile", __VA_ARGS__)

namespace kx_common {

namespace {

constexpr long kConnectTimeoutSeconds = 10;
// Larger pieces from the library mean fewer calls into the write and
// progress functions on fast links.
constexpr long kReceiveBufferBytes = 256 * 1024;
constexpr std::size_t kFileBufferBytes = 256 * 1024;

std::size_t write_to_file(char* data, std::size_t size, std::size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The library's description of `code`, cut to 99 characters.
std::wstring describe(CURLcode code) {
  std::string text = curl_easy_strerror(code);
  if (text.size() > 99) text.resize(99);
  return string_helper::ansi_to_wide(text);
}

static_assert(std::is_same_v<curl_off_t, std::int64_t>, "progress values are passed through unchanged");

std::int64_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace

struct CurlDownloader::ProgressContext {
  void* user;
  CurlDownloader* downloader;
  CURL* handle;
  ProgressCallback callback;
};

CurlDownloader::~CurlDownloader() {
  Stop();
  if (handle_) curl_easy_cleanup(handle_);
}

void CurlDownloader::Stop() { stop_.store(true, std::memory_order_relaxed); }

void CurlDownloader::SetStallTimeout(int seconds) { stall_seconds_ = seconds < 1 ? 1 : seconds; }

int CurlDownloader::OnProgress(void* context, std::int64_t download_total,
                               std::int64_t download_now, std::int64_t, std::int64_t) {
  auto* ctx = static_cast<ProgressContext*>(context);
  if (ctx->downloader->stop_.load(std::memory_order_relaxed)) return 1;
  curl_off_t speed = 0;
  curl_easy_getinfo(ctx->handle, CURLINFO_SPEED_DOWNLOAD_T, &speed);
  if (ctx->callback && download_total > 0) {
    const std::int64_t offset = ctx->downloader->resume_byte_;
    ctx->callback(ctx->user, download_total + offset, download_now + offset,
                  static_cast<std::int64_t>(speed));
  }
  return 0;
}

CURL* CurlDownloader::Handle() {
  // One handle for the downloader's life: its connection cache lets the HEAD
  // and the GET of a file, and the files that follow from the same host,
  // share one connection. Reset clears the options, not the connections.
  if (handle_) curl_easy_reset(handle_);
  else handle_ = curl_easy_init();
  return handle_;
}

double CurlDownloader::GetDownloadFileLength(const std::string& url) {
  CURL* handle = Handle();
  if (!handle) {
    LENGTH_LOG(L"curl_easy_init error");
    return -1;
  }
  int setup = curl_helper::apply_common_options(handle);
  setup |= curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  setup |= curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  setup |= curl_easy_setopt(handle, CURLOPT_HEADER, 1L);
  setup |= curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
  // A server that accepts the connection and then says nothing must not hold
  // the update forever.
  setup |= curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  setup |= curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  setup |= curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_seconds_));
  if (setup != CURLE_OK) {
    LENGTH_LOG(L"curl_easy_setopt error");
    return -1;
  }
  const CURLcode rc = curl_easy_perform(handle);
  if (rc != CURLE_OK) {
    LENGTH_LOG(L"error:%d:%s", static_cast<int>(rc), describe(rc).c_str());
    return -1;
  }
  double length = -1;
  curl_off_t announced = -1;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK) {
    length = static_cast<double>(announced);
  } else {
    LENGTH_LOG(L"curl_easy_getinfo error");
  }
  return length;
}

int CurlDownloader::DownloadFile(const std::string& url, const std::wstring& target, void* user,
                                 ProgressCallback callback) {
  // Native (UTF-8) paths: the library's own wide conversion follows the C
  // locale and throws on non-ASCII names.
  const std::filesystem::path target_path(string_helper::wide_to_ansi(target));
  const std::filesystem::path side_path(string_helper::wide_to_ansi(target + L".part"));
  int result = kSetupFailed;
  stop_.store(false, std::memory_order_relaxed);
  resume_byte_ = 0;

  CURL* handle = nullptr;
  std::FILE* side = nullptr;
  content_length_ = GetDownloadFileLength(url);
  if (content_length_ < 0) {
    DOWNLOAD_LOG(L"getDownloadFileLength error");
  } else if (!(handle = Handle())) {
    DOWNLOAD_LOG(L"curl_easy_init error");
  } else if ((side = std::fopen(side_path.c_str(), "abe")) != nullptr) {
    std::setvbuf(side, nullptr, _IOFBF, kFileBufferBytes);
    ProgressContext context{user, this, handle, callback};
    int setup = curl_helper::apply_common_options(handle);
    setup |= curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    setup |= curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &write_to_file);
    setup |= curl_easy_setopt(handle, CURLOPT_WRITEDATA, side);
    setup |= curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    setup |= curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    setup |= curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CurlDownloader::OnProgress);
    setup |= curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &context);
    setup |= curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    setup |= curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // No limit on the whole transfer (files are large), but a connection that
    // goes silent is given up rather than waited on forever.
    setup |= curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    setup |= curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_seconds_));
    resume_byte_ = file_size_or_zero(side_path);
    if (resume_byte_ > 0) {
      DOWNLOAD_LOG(L"resume_byte_ = %lld", static_cast<long long>(resume_byte_));
      setup |= curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE,
                                static_cast<curl_off_t>(resume_byte_));
    }
    if (setup == CURLE_OK) {
      const CURLcode rc = curl_easy_perform(handle);
      result = rc;
      if (rc != CURLE_OK) {
        DOWNLOAD_LOG(L"error:%d:%s", static_cast<int>(rc), describe(rc).c_str());
        if (rc == CURLE_HTTP_RETURNED_ERROR) {
          long status = 0;
          curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
          DOWNLOAD_LOG(L"HTTP error code:%d", static_cast<int>(status));
        }
      }
    }
  }

  if (side && std::fclose(side) != 0 && result == kOk) {
    // The last buffered bytes did not reach the disk: the side file is short.
    DOWNLOAD_LOG(L"error:%d:%s", static_cast<int>(CURLE_WRITE_ERROR),
              describe(CURLE_WRITE_ERROR).c_str());
    result = CURLE_WRITE_ERROR;
  }
  if (result == kOk) {
    // rename() replaces an existing target in one step, so a failure leaves
    // the old target in place rather than no file at all.
    std::error_code ec;
    std::filesystem::rename(side_path, target_path, ec);
    if (ec) {
      DOWNLOAD_LOG(L"rename error:%d", ec.value());
      result = CURLE_WRITE_ERROR;
    }
  }
  return result;
}

}  // namespace kx_common
