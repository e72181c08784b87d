/*
 * Keeps one process-wide set of client settings read from a launcher directory and turns them into
 * request addresses and signed request headers. LoadFromDir reads the launch mode from client.ini,
 * the product value from config/config.ini and the net-bar name and code from pin.dat, and stores
 * the net-bar flag. The getters read that state, so they give loaded values only after a load. The
 * address getters choose by the flag and the launch mode, and BuildSignedHeaders signs a
 * millisecond timestamp with the fixed request channel.
 */
#include "kx_common/settings/client_settings.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "build_settings.h"
#include "kx_common/other/path_helper.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/settings/ini_store.h"
#include "kx_common/settings/json_member.h"
#include "kx_common/settings/request_headers.h"

namespace kx_common {
namespace {

namespace sh = string_helper;

constexpr char kVersionPath[] = "kq-version/version/upgrade";
constexpr char kNetBarVersionPath[] = "netbar-api/version/upgrade";
constexpr char kChannelPackagePath[] = "kq-assist/channelPackageConf/getChannelPackageConf";
constexpr int kReqChannel = 3;

// Only the exact text "1" counts as a net bar; "", "0" or " 1" do not.
bool is_net_bar(const std::string& flag) { return flag == "1"; }

// A file that is missing or cannot be opened gives empty text, not an error.
std::string read_all_bytes(const std::wstring& path) {
  std::ifstream in(sh::wide_to_ansi(path), std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

namespace settings_helper {

std::wstring config_file_path(const std::wstring& launcher_dir) {
  return launcher_dir + L"/config/config.ini";
}

}  // namespace settings_helper

ClientSettings& ClientSettings::Instance() {
  // Built on the first call; every later call returns the same object.
  static ClientSettings store;
  return store;
}

// Copies the production address list in order, so each position is a retry index for GetBaseUrl.
ClientSettings::ClientSettings()
    : base_urls_(std::begin(build_settings::kProdBaseUrls), std::end(build_settings::kProdBaseUrls)) {}

void ClientSettings::Load(const std::string& net_bar_flag, const void* module) {
  LoadFromDir(net_bar_flag, path_helper::get_module_dir(module));
}

void ClientSettings::LoadFromDir(const std::string& net_bar_flag, const std::wstring& dir) {
  // Only client.ini's own presence enables a test environment.
  const std::wstring client_ini = dir + L"/client.ini";
  std::error_code ec;
  // The error_code keeps exists from throwing; an error counts as no client.ini, which gives mode
  // 0.
  launch_mode_ = std::filesystem::exists(sh::wide_to_ansi(client_ini), ec)
                     ? ini_helper::read_int(client_ini, L"General", L"LaunchMode", 0)
                     : 0;

  // Gives 1 when the file or key is absent.
  product_value_ =
      ini_helper::read_int(settings_helper::config_file_path(dir), L"Product", L"value", 1);

  // The pin file is one line of Base64; an editor may have ended it.
  std::string pin_text = read_all_bytes(dir + L"/pin.dat");
  // Cuts at the first CR or LF; min turns npos into the size, so "abc\r\n" becomes "abc" and "abc"
  // is left as it is.
  pin_text.erase(std::min(pin_text.find_first_of("\r\n"), pin_text.size()));
  Json::Value pin;
  settings_helper::parse_json(sh::base64_decode(pin_text), pin);
  net_bar_name_ = settings_helper::json_member_text(pin, "name");
  net_bar_code_ = settings_helper::json_member_text(pin, "netBarCode");

  net_bar_flag_ = net_bar_flag;
}

std::string ClientSettings::GetAppId(const std::string& net_bar_flag) const {
  return is_net_bar(net_bar_flag) ? build_settings::kAppIdNetbar : build_settings::kAppIdDefault;
}

std::string ClientSettings::GetBusiType(const std::string& net_bar_flag) const {
  return is_net_bar(net_bar_flag) ? build_settings::kBusiTypeNetbar
                                  : build_settings::kBusiTypeDefault;
}

// The flag is ignored; every caller gets 3.
int ClientSettings::GetReqChannel(const std::string&) const { return kReqChannel; }

// Net-bar and test modes ignore retry_index; only production mode walks the list.
std::string ClientSettings::GetBaseUrl(int retry_index) const {
  if (is_net_bar(net_bar_flag_)) {
    if (launch_mode_ == 1) return build_settings::kNetbarTestBaseUrl1;
    if (launch_mode_ == 2) return build_settings::kNetbarTestBaseUrl2;
    return build_settings::kNetbarBaseUrl;
  }
  if (launch_mode_ == 1) return build_settings::kTestBaseUrl1;
  if (launch_mode_ == 2) return build_settings::kTestBaseUrl2;
  // With two listed addresses, index 1 gives the second one, while 2 or -1 give
  // kProdDefaultBaseUrl.
  if (retry_index >= 0 && static_cast<std::size_t>(retry_index) < base_urls_.size())
    return base_urls_[static_cast<std::size_t>(retry_index)];
  return build_settings::kProdDefaultBaseUrl;
}

std::string ClientSettings::GetVersionUrl(int retry_index) const {
  return GetBaseUrl(retry_index) + (is_net_bar(net_bar_flag_) ? kNetBarVersionPath : kVersionPath);
}

std::string ClientSettings::GetChannelPackageUrl() const {
  // In production mode this is always the first listed address.
  return GetBaseUrl(0) + kChannelPackagePath;
}

std::string ClientSettings::GetAnalyticsUrl() const {
  if (IsTestEnvironment()) return std::string(build_settings::kAnalyticsBaseUrl) + "sa?project=default";
  if (is_net_bar(net_bar_flag_)) return build_settings::kNetbarAnalyticsUrl;
  return std::string(build_settings::kAnalyticsBaseUrl) + "sa?project=production";
}

std::string ClientSettings::BuildSignedHeaders(const std::string& header_mode) const {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return BuildSignedHeaders(header_mode,
                            std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::string ClientSettings::BuildSignedHeaders(const std::string& header_mode,
                                               std::int64_t timestamp_ms) const {
  // The same timestamp is signed and sent as timeStamp, with the channel signed as the text "3".
  const std::string sign =
      request_helper::compute_request_sign(timestamp_ms, std::to_string(kReqChannel));
  // Widened to long long to match %lld whatever type int64_t is.
  const long long stamp = timestamp_ms;
  // Mode "1" adds pingCode and uses the net-bar ids whatever net_bar_flag_ holds.
  if (header_mode == "1")
    return sh::format_text(
        "pingCode:%s\r\nreqChannel:%d\r\nappId:%s\r\nbusiType:%s\r\ntimeStamp:%lld\r\nsign:%s",
        settings_helper::header_value(net_bar_code_).c_str(), kReqChannel, build_settings::kAppIdNetbar,
        build_settings::kBusiTypeNetbar, stamp, sign.c_str());
  // Any mode other than "1" and "2", including an empty one, gets the default ids.
  const bool third = header_mode == "2";
  return sh::format_text("reqChannel:%d\r\nappId:%s\r\nbusiType:%s\r\ntimeStamp:%lld\r\nsign:%s",
                         kReqChannel,
                         third ? build_settings::kAppIdThird : build_settings::kAppIdDefault,
                         third ? build_settings::kBusiTypeThird : build_settings::kBusiTypeDefault,
                         stamp, sign.c_str());
}

}  // namespace kx_common
