// The version check: asks the operations service whether a newer release
// exists and, when one does, fetches and filters its update list. Also the
// local test override and the suppression of automatic updates. Main thread
// only, blocking (5 s per request, a 3 s pause before the second attempt).

#include <chrono>
#include <exception>
#include <thread>

#include "kx_common/curl/http_request.h"
#include "kx_common/log/logger.h"
#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/settings/client_settings.h"
#include "kx_common/settings/ini_store.h"
#include "kx_common/settings/json_member.h"
#include "launcher_core/launcher_core_wrapper.h"

namespace {

namespace sh = kx_common::string_helper;
namespace curl = kx_common::curl_helper;

constexpr int kRequestSeconds = 5;
constexpr auto kRetryPause = std::chrono::milliseconds(3000);
// Values read from the configuration file fit these buffers, terminator included.
constexpr std::size_t kUrlCapacity = 10240;
constexpr std::size_t kFlagCapacity = 256;

const wchar_t kLocalTestText[] = L"正式服本地测试升级";
const wchar_t kAutoUpdateText[] = L"检测到本地文件需要升级，系统已自动为您升级， 完成后将重启客户端。";

// Members of the service's answer: integers only from JSON integers, texts
// only from strings; anything else reads as absent.
int int_member(const Json::Value& object, const char* name) {
  if (!object.isObject()) return 0;
  const Json::Value& v = object[name];
  return v.isInt() ? v.asInt() : 0;
}

std::string string_member(const Json::Value& object, const char* name) {
  if (!object.isObject()) return {};
  const Json::Value& v = object[name];
  return v.isString() ? v.asString() : std::string();
}

}  // namespace

// This returns false only when `body` is not JSON. Any parsable document succeeds, and missing
// fields get defaults that InitUpdate treats as "nothing to do".
bool read_version_answer(const std::string& body, VersionAnswer& answer) {
  Json::Value document;
  if (!kx_common::settings_helper::parse_json(body, document)) return false;
  const Json::Value data = document.isObject() ? document["retData"] : Json::Value();
  answer.version = int_member(data, "version");
  answer.list_url = string_member(data, "metaXml");
  answer.announced = int_member(data, "isUpdate") != 0;
  answer.notes = string_member(data, "content");
  return true;
}

// The local override is consulted before any request, so the URL and headers built above go unused
// when it is set. The path then runs: fetch (with a DNS fallback), parse, compare versions, and
// finally the announced or automatic branch.
int LauncherCoreWrapper::InitUpdate() {
  const std::string url = sh::format_text(
      "%s?channel=%s", kx_common::ClientSettings::Instance().GetVersionUrl(retry_index_).c_str(),
      base_channel_.c_str());
  const std::string headers = BuildVersionHeaders();
  std::string response;

  // -1 means no override is configured. Any other result, failures of the list included, is
  // returned without asking the service.
  if (int local = TryLocalUpdateList(); local != -1) return local;

  // The first fetch succeeds with a positive result. The fallback, tried once after a 3 s pause,
  // succeeds only with 0.
  if (curl::fetch_with_headers(url, headers, response, kRequestSeconds, false) <= 0) {
    std::this_thread::sleep_for(kRetryPause);
    const int code = curl::fetch_via_public_dns(url, headers, response, kRequestSeconds);
    if (code != 0) {
      LOG_ERROR("InitUpdate ERROR: %d, url[%s]header[%s]recv[%s]", code, url.c_str(), headers.c_str(),
                sh::log_excerpt(response).c_str());
      return update_type::kServiceUnreachable;
    }
  }

  VersionAnswer answer;
  if (!read_version_answer(response, answer)) {
    LOG_ERROR("[update] parse data failed: %s", sh::log_excerpt(response).c_str());
    return update_type::kAnswerNotJson;
  }
  LOG_INFO("InitUpdate: %s", sh::log_excerpt(response).c_str());

  // Only a strictly older answer stops here. With version_ 120, an answer of 120 or 121 both go on
  // to the list.
  if (answer.version < version_) return update_type::kNothing;
  if (answer.list_url.empty()) return update_type::kNothing;
  // The URL is stored before the branches, so it is kept even when automatic updates are
  // suppressed.
  update_list_url_ = answer.list_url;

  if (answer.announced) {
    // Announced: the client's own patches give way to the release.
    kx_common::ini_helper::delete_section(config_file_, L"hot_update");
    update_text_ = answer.notes;
    const int r = InitUpdateList(update_list_url_);
    // Only kUpdate is rewritten, and only outside a first install. Every other result passes
    // through unchanged.
    return (r == update_type::kUpdate && !IsFirstInstall()) ? update_type::kUpdateInstalled : r;
  }
  // Suppression applies only to unannounced releases. An announced one ignores the flag.
  if (IsAutoUpdateSuppressed()) return update_type::kNothing;
  update_text_ = sh::wide_to_utf8(kAutoUpdateText);
  return InitUpdateList(update_list_url_);
}

int LauncherCoreWrapper::TryLocalUpdateList() {
  // An empty value means "no override". kUrlCapacity bounds the value read, terminator included.
  const std::wstring local = kx_common::ini_helper::read_string(config_file_, L"General", L"xml_url", L"", kUrlCapacity);
  if (local.empty()) return -1;
  update_list_url_ = sh::wide_to_utf8_via_ansi(local);
  update_text_ = sh::wide_to_utf8(kLocalTestText);
  kx_common::ini_helper::delete_section(config_file_, L"hot_update");
  const int r = InitUpdateList(update_list_url_);
  return (r == update_type::kUpdate && !IsFirstInstall()) ? update_type::kUpdateInstalled : r;
}

// Hex MD5 of "launcher_<version_>", for example "launcher_120". A flag equal to it stops matching
// as soon as version_ changes.
std::string LauncherCoreWrapper::VersionMarker() const {
  return kx_common::md5_string_hex(sh::format_text("launcher_%d", version_));
}

// A non-empty flag suppresses when it equals the marker, ignoring case. In the test environment
// any non-empty flag is rewritten to the current marker and suppresses, so later runs match
// directly. An empty flag never suppresses.
bool LauncherCoreWrapper::IsAutoUpdateSuppressed() {
  const std::string flag =
      sh::wide_to_utf8(kx_common::ini_helper::read_string(config_file_, L"AutoUpdate", L"flag", L"", kFlagCapacity));
  if (flag.empty()) return false;
  const std::string marker = VersionMarker();
  if (sh::to_lower(flag) == sh::to_lower(marker)) return true;
  if (kx_common::ClientSettings::Instance().IsTestEnvironment()) {
    kx_common::ini_helper::write_string(config_file_, L"AutoUpdate", L"flag", sh::utf8_to_wide(marker));
    return true;
  }
  return false;
}

int LauncherCoreWrapper::FetchListDocument(const std::string& url, std::string& body) {
  // The list is fetched without headers. As with the first version request, a result of 0 or below
  // means failure.
  return curl::fetch_with_headers(url, std::string(), body, kRequestSeconds, false);
}

// Fetch, signature check and parse run in that order. An exception from any of them becomes
// kListError, and the URL is then logged in full.
int LauncherCoreWrapper::InitUpdateList(const std::string& url) {
  try {
    std::string response;
    if (FetchListDocument(url, response) <= 0) {
      LOG_ERROR("InitUpdateList xml_url[%s]recv[%s]", sh::log_excerpt(url).c_str(), sh::log_excerpt(response).c_str());
      return update_type::kListUnavailable;
    }
    // A list whose signature is refused is handled like one that could not be read.
    if (!AcceptSignedList(url, response)) return update_type::kListUnavailable;
    return ParseUpdateList(response);
  } catch (const std::exception&) {
    LOG_ERROR("InitUpdateList error[%s]", url.c_str());
    return update_type::kListError;
  }
}
