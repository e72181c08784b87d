#include "kx_common/curl/http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>

#include "kx_common/curl/curl_options.h"
#include "kx_common/curl/public_dns.h"
#include "kx_common/log/event_log.h"
#include "kx_common/other/string_helper.h"

namespace kx_common::curl_helper {

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// One request header per non-empty piece between runs of CR and LF.
HeaderList build_header_list(const std::string& block) {
  curl_slist* list = nullptr;
  std::size_t pos = 0;
  while (pos < block.size()) {
    std::size_t start = block.find_first_not_of("\r\n", pos);
    if (start == std::string::npos) break;
    std::size_t end = block.find_first_of("\r\n", start);
    if (end == std::string::npos) end = block.size();
    curl_slist* grown = curl_slist_append(list, block.substr(start, end - start).c_str());
    if (!grown) break;  // out of memory: send what we have
    list = grown;
    pos = end;
  }
  return HeaderList(list);
}

int clamp_count(std::size_t bytes) {
  return bytes > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
}

// Sets up and runs one GET on `handle`; the body lands in `body`.
CURLcode perform_get(CURL* handle, const std::string& url, curl_slist* headers,
                     int timeout_seconds, bool use_fallback_resolvers,
                     WriteCallback write_callback, std::string& body) {
  if (CURLcode rc = apply_common_options(handle); rc != CURLE_OK) return rc;
  if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_callback ? write_callback : &append_to_string);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  // 0: no limit, as libcurl has it. A limit covers the whole request, the
  // resolution through the public resolvers included; that gets at most half
  // of it, so that where those resolvers are out of reach the system's
  // resolver still has time.
  std::chrono::milliseconds limit = std::chrono::seconds(std::max(timeout_seconds, 0));
  HeaderList pins;
  if (use_fallback_resolvers) {
    curl_slist* pinned = nullptr;
    const auto spent =
        pin_public_addresses(handle, url, pinned, limit.count() > 0 ? limit / 2 : std::chrono::milliseconds(2500));
    pins.reset(pinned);
    if (limit.count() > 0) limit = std::max(limit - spent, std::chrono::milliseconds(1));
  }
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  return curl_easy_perform(handle);
}

}  // namespace

std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* user) {
  const std::size_t bytes = size * count;
  static_cast<std::string*>(user)->append(data, bytes);
  return bytes;
}

int fetch_with_headers(const std::string& url, const std::string& headers, std::string& response,
                       int timeout_seconds, bool use_fallback_resolvers) {
  EasyHandle handle(curl_easy_init());
  if (!handle) return 0;
  HeaderList header_list = build_header_list(headers);
  std::string body;
  if (perform_get(handle.get(), url, header_list.get(), timeout_seconds, use_fallback_resolvers,
                  nullptr, body) != CURLE_OK) {
    return 0;
  }
  // An empty body counts as nothing received: the caller's text stays as it was.
  const int count = clamp_count(body.size());
  if (count > 0) response = std::move(body);
  return count;
}

int fetch_via_public_dns(const std::string& url, const std::string& headers, std::string& response,
                         int timeout_seconds) {
  EasyHandle handle(curl_easy_init());
  if (!handle) return CURLE_FAILED_INIT;
  HeaderList header_list = build_header_list(headers);
  std::string body;
  const CURLcode rc =
      perform_get(handle.get(), url, header_list.get(), timeout_seconds, true, nullptr, body);
  if (rc == CURLE_OK) response = std::move(body);
  return rc;
}

int fetch_logged(const std::string& url, std::string& response, const char* key,
                 int timeout_seconds, WriteCallback write_callback, bool use_fallback_resolvers) {
  EasyHandle handle(curl_easy_init());
  // The request is recorded even when no transfer could be created.
  EventLog::Instance().CurlReqEvent(url, std::string(), key);
  if (!handle) return 0;
  std::string body;
  const CURLcode rc = perform_get(handle.get(), url, nullptr, timeout_seconds,
                                  use_fallback_resolvers, write_callback, body);
  // As in fetch_with_headers, an empty body leaves the caller's text alone.
  const int count = rc == CURLE_OK ? clamp_count(body.size()) : 0;
  if (count > 0) response = std::move(body);
  // Bodies may carry user data: the log only says how the transfer ended.
  static const std::string kNoContent =
      string_helper::wide_to_ansi(L"Get接口不输出具体内容,根据curl的返回值判断是否正常");
  EventLog::Instance().CurlRspEvent(url, kNoContent, key, rc);
  return count;
}

}  // namespace kx_common::curl_helper
