/*
 * Applies a channel's branding: the skin packages, the logo and the desktop launcher file.
 * SetChannelData must run first. It parses the request, sets the channel config path and the
 * configured shortcut name, and sets has_request_; without that flag the later steps do nothing.
 * LoadSkin queries the package service and ParseData records the package URLs and MD5s, removing
 * the stored packages and logo when neither URL remains. FetchPackage then downloads changed
 * packages, replaces them whole and extracts the logo into a randomly named copy recorded in the
 * launcher config. The shortcut methods delete old launcher files and write a new one unless an
 * installed menu entry already points at this executable. RunBrandingStep chains these calls.
 */
#include "kx_common/skin_manager/skin_manager.h"

#include <json/json.h>
#include <strings.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>

#include "build_settings.h"
#include "kx_common/curl/http_request.h"
#include "kx_common/log/logger.h"
#include "kx_common/other/file_helper.h"
#include "kx_common/other/md5.h"
#include "kx_common/other/path_helper.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/other/zip_extractor.h"
#include "kx_common/settings/client_settings.h"
#include "kx_common/settings/ini_store.h"
#include "platform/atomic_file_writer.h"

namespace fs = std::filesystem;
namespace sh = kx_common::string_helper;
namespace ph = kx_common::path_helper;
namespace fh = kx_common::file_helper;
namespace ini = kx_common::ini_helper;

namespace {

// Time limit, in seconds, for every request this class makes.
constexpr int kRequestSeconds = 5;
constexpr std::size_t kNameChars = 256;  // INI reads: 255 characters and the terminator
constexpr wchar_t kLinkExtension[] = L".desktop";
// A file name holds at most 255 bytes; the launcher file adds ".desktop", and
// the temporary file it is first written to adds a little more.
constexpr std::size_t kMaxLinkNameBytes = 200;
// Error answers are logged with at most this much of their body.
constexpr std::size_t kLoggedBodyBytes = 512;

// Every wide path is converted to the narrow ANSI form before it reaches std::filesystem.
fs::path native(const std::wstring& path) { return fs::path(sh::wide_to_ansi(path)); }

// An empty path, or one whose check fails, counts as absent.
bool exists(const std::wstring& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(native(path), ec);
}

void remove_file(const std::wstring& path) {
  std::error_code ec;
  if (!path.empty()) fs::remove(native(path), ec);
}

// Overwrites the target. Callers ignore a false result.
bool copy_file(const std::wstring& from, const std::wstring& to) {
  std::error_code ec;
  return fs::copy_file(native(from), native(to), fs::copy_options::overwrite_existing, ec);
}

// A member read as text: strings as they are, numbers and booleans spelled
// out, null as empty. An object or array cannot be read as text.
struct NotText : std::exception {};
// A missing member reads as null and so as "". For example, 3 gives "3" and true gives "true".
std::string member_text(const Json::Value& object, const char* name) {
  const Json::Value& member = object[name];
  if (member.isObject() || member.isArray()) throw NotText();
  if (member.isNull()) return {};
  return member.asString();
}

// The query value with everything but unreserved characters percent-encoded,
// so that a channel name cannot add parameters or break the URL.
std::string query_escape(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    // For example, "a b&c" becomes "a%20b%26c", and each byte of a multi-byte UTF-8 character is
    // escaped separately.
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// An error page of the object store or of a proxy, rather than a package: a
// ZIP archive starts with a local file header or, when empty, the end record.
bool looks_like_zip(const std::string& body) {
  // rfind(..., 0) == 0 is a prefix test.
  return body.rfind(std::string("PK\x03\x04", 4), 0) == 0 || body.rfind(std::string("PK\x05\x06", 4), 0) == 0;
}

// The name a launcher file is written under: cut, at a character boundary,
// so that the file name with its extension fits the file system's 255 bytes.
std::wstring link_name(const std::wstring& name) {
  // Counts UTF-8 bytes one character at a time and stops before the character that passes 200.
  // Sixty-seven characters of 3 bytes each keep 66 (198 bytes).
  std::size_t bytes = 0, keep = 0;
  for (; keep < name.size(); ++keep) {
    bytes += sh::wide_to_utf8(name.substr(keep, 1)).size();
    if (bytes > kMaxLinkNameBytes) break;
  }
  return name.substr(0, keep);
}

std::string head_of(const std::string& body) {
  // A longer body is cut to 512 bytes with "..." appended.
  return body.size() <= kLoggedBodyBytes ? body : body.substr(0, kLoggedBodyBytes) + "...";
}

}  // namespace

SkinEnvironment SkinEnvironment::Current() {
  SkinEnvironment environment;
  environment.launcher_dir = ph::get_module_dir();
  environment.executable = environment.launcher_dir + L"/" + ph::get_exe_file_name();
  environment.user_desktop = ph::get_desktop_dir();
  environment.common_desktop = ph::get_common_desktop_dir();
  environment.menu_dirs = ph::get_application_dirs();
  return environment;
}

SkinManager::SkinManager(SkinEnvironment environment) : environment_(std::move(environment)) {
  // Set before any request is known, so that no operation ever works on a
  // path without the launcher directory in front of it.
  const std::wstring& dir = environment_.launcher_dir;
  launcher_config_file_ = kx_common::settings_helper::config_file_path(dir);
  resource_dir_ = dir + L"/res";
  logo_path_ = resource_dir_ + L"/logo.ico";
}

void SkinManager::SetChannelData(const std::string& request_json, const std::wstring& display_name) {
  Json::Value request;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // On failure nothing changes and has_request_ stays false, so the later steps do nothing.
  if (!reader->parse(request_json.data(), request_json.data() + request_json.size(), &request, &errors) ||
      !request.isObject()) {
    LOG_ERROR("branding request is not a JSON object: %s", errors.c_str());
    return;
  }
  try {
    // A throw leaves any members already read assigned, but display_name_ and has_request_ are
    // then not set.
    product_type_ = member_text(request, "product_type");
    channel_name_ = member_text(request, "channel_name");
    busi_type_ = member_text(request, "busi_type");
    // A missing or non-integer version becomes 0.
    version_ = request["version"].isInt() ? request["version"].asInt() : 0;
  } catch (const std::exception&) {
    LOG_ERROR("branding request has a member of the wrong type");
    return;
  }
  display_name_ = display_name;

  const std::wstring& dir = environment_.launcher_dir;
  // kBusiTypeThird is compared ignoring case.
  channel_config_file_ = strcasecmp(busi_type_.c_str(), build_settings::kBusiTypeThird) == 0
                             ? dir + L"/resources/channelconfig.cfg"
                             : dir + L"/channelconfig.cfg";
  if (!exists(resource_dir_)) {
    std::error_code ec;
    fs::create_directories(native(resource_dir_), ec);
  }
  logo_path_ = resource_dir_ + L"/logo.ico";
  // When the INI holds no shortcut name, the display name is used.
  configured_shortcut_name_ =
      ini::read_string(channel_config_file_, L"shortcut", L"name", display_name_, kNameChars);
  default_shortcut_name_ = display_name_;
  has_request_ = true;
}

bool SkinManager::LoadSkin() {
  if (!has_request_) return true;  // no channel to ask for
  const kx_common::ClientSettings& settings =
      environment_.settings ? *environment_.settings : kx_common::ClientSettings::Instance();
  const std::string base = environment_.channel_package_url.empty()
                               ? settings.GetChannelPackageUrl()
                               : environment_.channel_package_url;
  // For example, a channel "a b" gives "<base>?packageName=a%20b".
  const std::string url = sh::format_text("%s?packageName=%s", base.c_str(), query_escape(channel_name_).c_str());
  // The signed headers come first, then a "version:<n>" line after a CRLF.
  const std::string headers =
      sh::format_text("%s\r\nversion:%d", settings.BuildSignedHeaders(product_type_).c_str(), version_);
  try {
    std::string body;
    // A non-positive fetch result counts as no body. ParseData is then skipped and answer_broken_
    // keeps its earlier value.
    if (kx_common::curl_helper::fetch_with_headers(url, headers, body, kRequestSeconds, false) <= 0)
      body.clear();
    LOG_INFO("LoadSkin recv[%s][%s]", headers.c_str(), body.c_str());
    if (!body.empty() && ParseData(body)) {
      DownloadUpdateSkin();
      DownloadInstallSkin();
    }
    // Reports only whether the answer was malformed. Failed package downloads do not change the
    // result.
    return !answer_broken_;
  } catch (const std::exception& e) {
    LOG_ERROR("LoadSkin failed: %s", e.what());
    return false;
  }
}

bool SkinManager::ParseData(const std::string& body) {
  // Reset on every parse, so only the latest answer decides.
  answer_broken_ = false;
  bool has_data = false;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors) || !root.isObject()) {
    LOG_ERROR("parse data failed");
  } else if (!root["success"].isBool() || !root["success"].asBool()) {
    LOG_ERROR("ret failed");
  } else if (!root["retData"].isNull()) {
    const Json::Value& data = root["retData"];
    try {
      if (!data.isObject()) throw NotText();
      // All five are read into locals first, so a throw leaves every stored field as it was.
      std::string update_url = member_text(data, "updateBagPath");
      std::string update_md5 = member_text(data, "updateBagMd5");
      std::string install_url = member_text(data, "installUninstallBagPath");
      std::string install_md5 = member_text(data, "installUninstallBagMd5");
      std::string shortcut_name = member_text(data, "shortcutName");
      update_package_url_ = update_url;
      update_package_md5_ = update_md5;
      install_package_url_ = install_url;
      install_package_md5_ = install_md5;
      service_shortcut_name_ = sh::utf8_to_wide(shortcut_name);
      has_data = true;
    } catch (const NotText&) {
      // An answer of the wrong shape changes nothing on disk and fetches nothing.
      LOG_ERROR("retData holds a member that is not text");
      answer_broken_ = true;
      return false;
    }
  }
  // Reached after a parse failure, a refused answer or retData with empty paths. Packages and logo
  // go only when no URL is known, including ones from an earlier parse.
  if (update_package_url_.empty() && install_package_url_.empty()) {
    RemoveSkinPackages();
    RemoveLogo();
  }
  return has_data;
}

SkinManager::Fetch SkinManager::FetchPackage(const std::string& url, const std::string& md5,
                                             const std::wstring& file, bool check_no_such_key,
                                             std::string& body) {
  if (url.empty()) return Fetch::kNone;
  // A file already matching the MD5 is not fetched again. An empty MD5 never matches, so it is
  // always fetched.
  if (IsFileMd5Equal(file, md5)) return Fetch::kCurrent;
  body.clear();
  if (kx_common::curl_helper::fetch_logged(url, body, nullptr, kRequestSeconds, nullptr, false) <= 0 ||
      body.empty())
    return Fetch::kNoAnswer;
  if (check_no_such_key && body.find("NoSuchKey") != std::string::npos) return Fetch::kErrorAnswer;
  // Anything without a ZIP prefix, such as an HTML error page, is kept out of the package file.
  if (!looks_like_zip(body)) return Fetch::kErrorAnswer;
  // Replaced whole: a crash mid-write leaves the old package, never a cut one.
  if (!platform::replace_file_atomically(sh::wide_to_ansi(file), body)) {
    LOG_ERROR("cannot store [%s]", sh::wide_to_ansi(file).c_str());
    return Fetch::kNoAnswer;
  }
  // The logo is re-extracted only after a new package is stored; a current package keeps the
  // existing logo.
  ExtractLogo(file);
  return Fetch::kStored;
}

bool SkinManager::DownloadUpdateSkin() {
  std::string body;
  // kNone, kCurrent and kStored all count as success.
  switch (FetchPackage(update_package_url_, update_package_md5_, resource_dir_ + L"/skinex.zip", true, body)) {
    case Fetch::kErrorAnswer:
      LOG_ERROR("recv error[%s]", head_of(body).c_str());
      return false;
    case Fetch::kNoAnswer:
      return false;
    default:
      return true;
  }
}

bool SkinManager::DownloadInstallSkin() {
  std::string body;
  switch (FetchPackage(install_package_url_, install_package_md5_, resource_dir_ + L"/skinun.zip", true, body)) {
    case Fetch::kErrorAnswer:
      LOG_ERROR("recv error[%s]", head_of(body).c_str());
      return false;
    case Fetch::kNoAnswer:
      return false;
    default:
      return true;
  }
}

bool SkinManager::ExtractLogo(const std::wstring& package_path) {
  // A missing package is a no-op that still reports true.
  if (!exists(package_path)) return true;
  kx_common::ZipExtractor zip;
  // logo.ico goes into the directory part of logo_path_, which is always res. On failure the old
  // logo files are deleted as well, and the result is still true.
  if (!zip.ExtractMatching(package_path, L"logo.ico", ph::get_dir_part(logo_path_))) {
    LOG_ERROR("unzip logo error");
    RemoveLogo();
    return true;
  }
  // The previous copy recorded in the config is deleted before a new one takes its place.
  remove_file(GetSkinLogoPath());
  // The new copy gets a random name such as "k3Pq9.ico". The [skin] logo entry records it, so
  // GetSkinLogoPath finds it later and the next extraction deletes it.
  const std::wstring name = sh::random_string(5) + L".ico";
  const std::wstring copy = resource_dir_ + L"/" + name;
  copy_file(resource_dir_ + L"/logo.ico", copy);
  logo_path_ = copy;
  std::error_code ec;
  fs::create_directories(native(launcher_config_file_).parent_path(), ec);
  ini::write_string(launcher_config_file_, L"skin", L"logo", name);
  return true;
}

bool SkinManager::IsFileMd5Equal(const std::wstring& path, const std::string& md5) const {
  if (!exists(path)) return false;
  // The whole file is hashed, with its own size as the limit. An empty digest or empty expected
  // MD5 gives false.
  const std::wstring digest = kx_common::file_md5_hex_limited(path, fh::get_file_size(path));
  if (digest.empty() || md5.empty()) return false;
  // Hex digits are compared ignoring case.
  return strcasecmp(sh::wide_to_ansi(digest).c_str(), md5.c_str()) == 0;
}

std::wstring SkinManager::GetSkinLogoPath() const {
  const std::wstring name = ini::read_string(launcher_config_file_, L"skin", L"logo", L"", kNameChars);
  // The entry is a file name in "res"; anything else is not ours to touch.
  if (name.empty() || name.find(L'/') != std::wstring::npos || name == L"." || name == L"..") return {};
  return resource_dir_ + L"/" + name;
}

void SkinManager::RemoveLogo() {
  const std::wstring copy = GetSkinLogoPath();
  // Deletes both the recorded copy and the extracted logo.ico.
  if (exists(copy)) remove_file(copy);
  const std::wstring logo = resource_dir_ + L"/logo.ico";
  if (exists(logo)) remove_file(logo);
}

void SkinManager::RemoveSkinPackages() {
  // Both packages go, whichever of them exist.
  for (const wchar_t* name : {L"/skinex.zip", L"/skinun.zip"}) {
    const std::wstring package = resource_dir_ + name;
    if (exists(package)) remove_file(package);
  }
}

std::wstring SkinManager::LinkFile(const std::wstring& desktop, const std::wstring& name) const {
  // The same file name the launcher writer gives a name: "/" becomes "_".
  std::string file = sh::wide_to_ansi(link_name(name));
  for (char& c : file)
    if (c == '/') c = '_';
  return desktop + L"/" + sh::ansi_to_wide(file) + kLinkExtension;
}

std::wstring SkinManager::InstalledMenuEntry() const {
  for (const std::wstring& dir : environment_.menu_dirs) {
    const std::wstring entry = dir + L"/" + kInstalledMenuEntry;
    if (!exists(entry)) continue;
    // Only the first one is in the menus; it may belong to another install.
    const std::string program = fh::desktop_entry_program(entry);
    std::error_code ec;
    // An error, such as a missing program file, counts as not equivalent, and the method returns
    // empty.
    if (!program.empty() && fs::equivalent(fs::path(program), native(environment_.executable), ec)) return entry;
    return {};
  }
  return {};
}

bool SkinManager::InstalledEntryStandsIn(const std::wstring& link) const {
  const std::wstring installed = InstalledMenuEntry();
  // When the link is the installed entry itself, false is returned. The callers' exists(link) test
  // then stops a second file being written.
  if (installed.empty() || installed == link) return false;
  LOG_INFO(L"the menus show this launcher through %s; no shortcut of its own", installed.c_str());
  // The link of our own is deleted, so only the installed entry remains.
  remove_file(link);
  return true;
}

void SkinManager::CreateShortcut(const std::wstring& name, const std::wstring& icon) const {
  // The user's own menu folder may not exist yet; the shared one is only
  // chosen when it does.
  std::error_code ec;
  // Errors are ignored. The full name is shown as the label, and the shortened name is used for
  // the file.
  fs::create_directories(native(environment_.common_desktop), ec);
  fh::create_shell_link(environment_.executable, environment_.common_desktop, link_name(name), L"", L"", name,
                        0, 1, icon);
}

void SkinManager::CreateLocalShortcut() {
  // Product type "1" gets no shortcut.
  if (!has_request_ || product_type_ == "1") return;
  // The icon is named after the display name and copied from logo.ico only when missing, so an
  // existing copy is never refreshed.
  const std::wstring icon = resource_dir_ + L"/" + display_name_ + L".ico";
  if (!exists(icon)) copy_file(resource_dir_ + L"/logo.ico", icon);
  // Links under the previously configured name are removed from both desktops before the new one
  // is written.
  remove_file(LinkFile(environment_.user_desktop, configured_shortcut_name_));
  remove_file(LinkFile(environment_.common_desktop, configured_shortcut_name_));
  const std::wstring link = LinkFile(environment_.common_desktop, display_name_);
  if (!InstalledEntryStandsIn(link) && !exists(link)) CreateShortcut(display_name_, icon);
}

bool SkinManager::CreateChannelShortcut() {
  if (!has_request_ || product_type_ == "1") return true;
  // If the service gave no name, the display name passed to SetChannelData is used.
  if (service_shortcut_name_.empty()) service_shortcut_name_ = default_shortcut_name_;
  const std::wstring user_link = LinkFile(environment_.user_desktop, service_shortcut_name_);
  if (exists(user_link)) remove_file(user_link);
  remove_file(LinkFile(environment_.common_desktop, service_shortcut_name_));
  remove_file(LinkFile(environment_.common_desktop, configured_shortcut_name_));
  const std::wstring link = LinkFile(environment_.common_desktop, service_shortcut_name_);
  if (!InstalledEntryStandsIn(link) && !exists(link)) {
    // The recorded logo copy is used when it exists; otherwise an empty icon is passed.
    logo_path_ = GetSkinLogoPath();
    CreateShortcut(service_shortcut_name_, exists(logo_path_) ? logo_path_ : std::wstring());
  }
  // Recorded as the configured name, so the next run deletes this link before writing another.
  ini::write_string(channel_config_file_, L"shortcut", L"name", service_shortcut_name_);
  return true;
}

void RunBrandingStep(const std::string& request_json, const std::wstring& display_name,
                     const char* channel_branding_switch, SkinEnvironment environment) {
  SkinManager skin(std::move(environment));
  skin.SetChannelData(request_json, display_name);
  // atoi gives 0 for non-numeric text, so "0", "" or "x" take the local branch and "2" takes the
  // channel branch.
  if (channel_branding_switch && std::atoi(channel_branding_switch) != 0) {
    skin.LoadSkin();
    skin.CreateChannelShortcut();
  } else {
    skin.CreateLocalShortcut();
  }
}
