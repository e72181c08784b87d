#include "kx_common/curl/curl_options.h"

#include <mutex>

namespace kx_common::curl_helper {

namespace {

std::mutex& bundle_lock() {
  static std::mutex lock;
  return lock;
}

std::string& bundle_path() {
  static std::string path;
  return path;
}

}  // namespace

void set_ca_bundle(const std::string& pem_path) {
  std::lock_guard<std::mutex> guard(bundle_lock());
  bundle_path() = pem_path;
}

std::string ca_bundle() {
  std::lock_guard<std::mutex> guard(bundle_lock());
  return bundle_path();
}

CURLcode apply_common_options(CURL* handle) {
  // URLs come from the service (update lists, skin configuration); a transfer
  // must not be steered to local files or other protocols.
  CURLcode rc = curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  if (rc != CURLE_OK) return rc;
  rc = curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (rc != CURLE_OK) return rc;
  // Time-outs must not rely on SIGALRM in a multi-threaded process.
  rc = curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  if (rc != CURLE_OK) return rc;
  // The library's defaults, stated so that no later edit weakens them silently.
  rc = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  if (rc != CURLE_OK) return rc;
  rc = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (rc != CURLE_OK) return rc;
  const std::string bundle = ca_bundle();
  if (!bundle.empty()) {
    rc = curl_easy_setopt(handle, CURLOPT_CAINFO, bundle.c_str());  // the library copies it
    if (rc != CURLE_OK) return rc;
    rc = curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  return rc;
}

}  // namespace kx_common::curl_helper
