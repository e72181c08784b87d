/*
 * Builds the published addresses. normalize_base_url checks a base URL and ends it with "/", and
 * escape_url_path percent-escapes a relative path byte by byte.
 */
#include "vora-release/release_url.h"

namespace vora_release {

std::string normalize_base_url(const std::string& text, std::string& error) {
  error.clear();
  std::size_t host_start = 0;
  if (text.rfind("http://", 0) == 0) host_start = 7;
  else if (text.rfind("https://", 0) == 0) host_start = 8;
  else {
    error = "base URL \"" + text + "\" does not begin with http:// or https://";
    return {};
  }
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F) {
      error = "base URL \"" + text + "\" holds a blank, a control character or a non-ASCII byte";
      return {};
    }
  }
  if (text.find_first_of("?#") != std::string::npos) {
    error = "base URL \"" + text + "\" holds a query or a fragment";
    return {};
  }
  // The authority runs from just after the scheme to the first "/" or to the end of the text.
  std::size_t host_end = text.find('/', host_start);
  std::string authority = text.substr(host_start, host_end == std::string::npos ? std::string::npos
                                                                                 : host_end - host_start);
  // An empty authority or one beginning with ":" (a port and no host) is refused.
  if (authority.empty() || authority.front() == ':') {
    error = "base URL \"" + text + "\" names no host";
    return {};
  }
  if (authority.find('@') != std::string::npos) {
    error = "base URL \"" + text + "\" holds a user part; credentials do not belong in published addresses";
    return {};
  }
  std::string url = text;
  // Adding "/" only when it is missing means release paths can be appended directly.
  if (url.back() != '/') url += '/';
  return url;
}

std::string escape_url_path(const std::string& relative) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(relative.size());
  for (unsigned char c : relative) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first, then low nibble: a blank (0x20) becomes "%20", and a UTF-8 byte 0xC3
      // becomes "%C3".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace vora_release
