/*
 * Builds request signatures and the version and token header blocks on top of a signed block the
 * caller supplies. The token block gets its token from read_user_token, which reads the
 * configuration file, deciphers the record and unwraps two nested JSON layers. Every failure on
 * that path gives an empty token instead of an error.
 */
#include "kx_common/settings/request_headers.h"

#include "build_settings.h"
#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/settings/ini_store.h"
#include "kx_common/settings/json_member.h"

namespace kx_common::request_helper {
namespace {

namespace sh = string_helper;

// "UserInfo" is read like the client's own buffer of 10240 characters.
constexpr std::size_t kUserInfoCapacity = 10240;

}  // namespace

std::string compute_request_sign(std::int64_t timestamp_ms, const std::string& channel) {
  // The cast prints a negative stamp as its 64-bit wrap, so -1 becomes "18446744073709551615" and
  // no minus sign reaches the digest.
  const std::string digits = std::to_string(static_cast<std::uint64_t>(timestamp_ms));
  return sh::to_lower(md5_string_hex(channel + build_settings::kSigningKey + digits));
}

std::string build_version_headers(const std::string& signed_headers, int version, int product_id) {
  return sh::format_text("%s\r\nversion:%d\r\nplatform:%d\r\n", signed_headers.c_str(), version,
                         product_id);
}

std::string build_token_headers(const std::string& signed_headers, const std::wstring& config_file) {
  return sh::format_text("%s\r\ntoken:%s", signed_headers.c_str(),
                         read_user_token(config_file).c_str());
}

std::string read_user_token(const std::wstring& config_file) {
  const std::string record = sh::wide_to_utf8(
      ini_helper::read_string(config_file, L"User", L"UserInfo", L"", kUserInfoCapacity));
  const std::string plain = sh::decrypt_from_hex(record, build_settings::kUserInfoKey);
  // Nothing deciphered means no token, and parsing is not tried.
  if (plain.empty()) return {};
  Json::Value outer;
  if (!settings_helper::parse_json(plain, outer) || !outer.isObject()) return {};
  const Json::Value& user_info = outer["userInfo"];
  // A "userInfo" that is not a string (an object, a number) is not a record
  // this client writes; it gives no token.
  if (!user_info.isString()) return {};
  Json::Value inner;
  if (!settings_helper::parse_json(user_info.asString(), inner)) return {};
  // header_value empties a token holding a line break or zero character, so it cannot add lines to
  // the block build_token_headers makes.
  return settings_helper::header_value(settings_helper::json_member_text(inner, "token"));
}

}  // namespace kx_common::request_helper
