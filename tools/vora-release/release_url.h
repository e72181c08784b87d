#pragma once
// Addresses of a published release: the base URL it is served from and the
// escaped URL paths of its files. Pure text functions; any thread may call them.

#include <string>

namespace vora_release {

// Checks a base URL ("http://" or "https://", a host, an optional path, no
// query, fragment, user part, blank or control character) and gives it with
// a trailing "/". Empty text, with `error` set, when it is refused.
std::string normalize_base_url(const std::string& text, std::string& error);

// Percent-escapes every byte of a relative path except the unreserved
// characters (letters, digits, "-", ".", "_", "~") and the "/" separators, so
// a file name with blanks, "#", "?", "%" or non-ASCII letters still names the
// same file on any static server.
std::string escape_url_path(const std::string& relative);

}  // namespace vora_release
