#pragma once
// Request signing and the two longer header blocks the update engine sends:
// the version block (signed block + launcher version + platform) and the token
// block (signed block + the user's login token from the configuration file).
// The engine's BuildVersionHeaders / BuildTokenHeaders only call these with
// ClientSettings::Instance().BuildSignedHeaders(product type). Nothing here
// logs a header, the token or a key. Any thread may call these functions.

#include <cstdint>
#include <string>

namespace kx_common::request_helper {

// Lower-case hex MD5 of: `channel`, the signing key, the decimal digits of
// `timestamp_ms` (no sign, padding or separators). No disk access.
std::string compute_request_sign(std::int64_t timestamp_ms, const std::string& channel);

// "<signed block>\r\nversion:<version>\r\nplatform:<product id>\r\n". Ends with
// a line break, which the HTTP functions drop with other empty pieces.
std::string build_version_headers(const std::string& signed_headers, int version, int product_id);

// "<signed block>\r\ntoken:<read_user_token(config_file)>"; an empty token
// still gives the "token:" line. Reads the configuration file on every call.
std::string build_token_headers(const std::string& signed_headers, const std::wstring& config_file);

// The login token from "UserInfo" in section "User" of the configuration file
// (at most 10239 characters): hex RC4 text under the user-info key of a JSON
// object whose "userInfo" member is a string holding a JSON object with
// "token". Empty when the file, the key or any member is missing, when the
// text does not decipher or parse, when "userInfo" is not a string, or when
// the token holds a line break (it could not stand as one header value).
// Reads the disk afresh on each call, so a token the client writes later is
// picked up.
std::string read_user_token(const std::wstring& config_file);

}  // namespace kx_common::request_helper
