#pragma once
// Small blocking GET requests to the service: each call sets up its own
// transfer, keeps the whole body in memory and returns when the transfer has
// ended; nothing is kept between calls. Redirects are not followed, HTTPS
// servers are verified, an HTTP error status is not a transfer failure (its
// body is returned like any other). Any thread may call these; they use the
// network and expect libcurl's process-wide initialisation to have been done.

#include <cstddef>
#include <string>

namespace kx_common::curl_helper {

// A write callback in libcurl's form: data, item size, item count, user
// pointer; it returns the bytes it consumed.
using WriteCallback = std::size_t (*)(char* data, std::size_t size, std::size_t count, void* user);

// The default write callback: appends the bytes to the std::string that
// `user` points to and returns their count.
std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* user);

// GET `url` with the lines of `headers` (name: value pieces separated by any
// run of CR/LF; empty pieces are dropped) within `timeout_seconds` for the
// whole transfer. With `use_fallback_resolvers` the host is resolved through
// the public resolvers of the build (public_dns.h), falling back to the
// system's resolver when they give no address (both logged). Gives the body's byte count and stores the body in
// `response`; gives 0 and leaves `response` as it was when the transfer failed,
// and 0 with `response` unchanged for an empty body as well.
[[nodiscard]] int fetch_with_headers(const std::string& url, const std::string& headers,
                                     std::string& response, int timeout_seconds,
                                     bool use_fallback_resolvers);

// As fetch_with_headers, always through the public resolvers, but gives the
// library's result code: 0 on success (`response` then holds the body, which
// may be empty), 2 when no transfer could be created, another library code
// when the transfer failed (`response` unchanged).
[[nodiscard]] int fetch_via_public_dns(const std::string& url, const std::string& headers,
                                       std::string& response, int timeout_seconds);

// GET without extra headers that records the request and its outcome (never
// the body) in the HTTP event log. `key` (may be null) is passed to the event
// log; `write_callback` (null: append_to_string) receives the body with a
// std::string as its user pointer. Gives the body's byte count and stores the
// body in `response` on success; 0 with `response` unchanged when the transfer
// failed or the body was empty.
[[nodiscard]] int fetch_logged(const std::string& url, std::string& response, const char* key,
                               int timeout_seconds, WriteCallback write_callback,
                               bool use_fallback_resolvers);

}  // namespace kx_common::curl_helper
