/*
 * Drives one launcher start. Init builds the start-up document for the LauncherCoreWrapper base,
 * starts analytics, reads the command line and prepares the res folder and the URL protocol. Run
 * then removes stale side files, and Prepare checks for an update; the outcome is to start the
 * client, relaunch for a self-update, or open the main window. A command line with a valid
 * encrypted token sets the Relaunched state, and any other sets Normal. That state decides whether
 * the instance lock is taken and whether an update check runs. g_core is the global shared pointer
 * to the instance.
 */
#include "vora_launcher/core_wrapper.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "build_settings.h"
#include "kx_common/log/logger.h"
#include "kx_common/other/file_helper.h"
#include "kx_common/other/device_id.h"
#include "kx_common/other/md5.h"
#include "kx_common/other/path_helper.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/process/process_helper.h"
#include "kx_common/settings/client_settings.h"
#include "kx_common/settings/ini_store.h"
#include "kx_common/settings/json_member.h"
#include "kx_common/shence_report/shence_report.h"
#include "kx_common/skin_manager/skin_manager.h"
#include "platform/instance_lock.h"
#include "vora_launcher/client_processes.h"

std::shared_ptr<CoreWrapper> g_core;

namespace {

namespace fs = std::filesystem;
namespace sh = kx_common::string_helper;
namespace ph = kx_common::process_helper;
using kx_common::ClientSettings;

// The name of the lock that marks a running launcher.
constexpr char kInstanceMutexName[] = "{6EB5A626-9339-4577-8B61-78735E23A9F4}";
// The channel the launcher belongs to, and the default channel name.
constexpr char kBaseChannel[] = "runvanevora";
// The product identity the start-up document hands the engine.
constexpr int kProductId = 3;
constexpr char kProductType[] = "0";
// The net-bar flag text of this edition's identity and channel lookups.
constexpr char kIdentityFlag[] = "0";
constexpr char kUrlProtocol[] = "voralauncher";
// Scene under which a failed program start is logged.
constexpr int kSceneStartFailed = 1002;
// The channel name is read into 64 characters, terminator included.
constexpr std::size_t kChannelNameCapacity = 64;

// Paths pass through their ANSI narrow form before they reach std::filesystem.
fs::path to_path(const std::wstring& path) { return fs::path(sh::wide_to_ansi(path)); }

// This process's arguments, element 0 first.
std::vector<std::wstring> own_arguments() { return ph::get_process_arguments(static_cast<ph::ProcessId>(::getpid())); }

// An empty path gives false without touching the disk, and filesystem errors also give false
// rather than throwing.
bool file_exists(const std::wstring& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(to_path(path), ec);
}

}  // namespace

CoreWrapper::CoreWrapper() = default;
CoreWrapper::~CoreWrapper() = default;

std::wstring CoreWrapper::LauncherDir() const {
  // An unset launcher directory falls back to the module's directory.
  return launcher_dir().empty() ? kx_common::path_helper::get_module_dir() : launcher_dir();
}

// Built afresh on each call from ClientSettings and build constants. All identity lookups use this
// edition's net-bar flag, and the result is indented JSON.
std::string CoreWrapper::BuildStartupDocument() const {
  const ClientSettings& settings = ClientSettings::Instance();
  Json::Value doc(Json::objectValue);
  doc["version"] = build_settings::kInternalVersion;
  doc["product_id"] = kProductId;
  doc["channel_id"] = settings.GetReqChannel(kIdentityFlag);
  doc["product_type"] = kProductType;
  doc["app_id"] = settings.GetAppId(kIdentityFlag);
  doc["busi_type"] = settings.GetBusiType(kIdentityFlag);
  doc["base_channel"] = kBaseChannel;
  doc["vrlauncer_exe"] = sh::wide_to_utf8_via_ansi(client_processes::kLauncherExe);
  // The runtime directory lives in the user's data folder; when that cannot
  // be resolved there is no runtime directory (rather than one at the root).
  const std::wstring data_dir = kx_common::path_helper::get_local_app_data_dir();
  doc["third_party_path"] = data_dir.empty() ? std::string() : sh::wide_to_utf8(data_dir + L"/vora_cef");
  return kx_common::settings_helper::write_indented_json(doc);
}

bool CoreWrapper::Init() { return Init(kx_common::path_helper::get_module_dir(), own_arguments()); }

// The document is built first because the base Init takes it, and the command line is parsed after
// that. Every path returns true, because errors from creating the res folder are absorbed through
// error_code.
bool CoreWrapper::Init(const std::wstring& launcher_dir, const std::vector<std::wstring>& args) {
  const std::string document = BuildStartupDocument();
  ShenceReport::Instance().Init(ClientSettings::Instance().GetAnalyticsUrl(), build_settings::kInternalVersion,
                                kx_common::other_helper::get_device_id(), std::string(), nullptr, false);
  LauncherCoreWrapper::Init(document, launcher_dir);
  ParseCmd(args);

  const std::wstring res_dir = launcher_dir + L"/res";
  std::error_code ec;
  if (!fs::exists(to_path(res_dir), ec)) fs::create_directories(to_path(res_dir), ec);
  // Set even when the folder could not be made; GetSkinPackagePath checks for the file later.
  skin_package_path_ = res_dir + L"/skinex.zip";
  // Registered for the shipped file name even when this copy runs under another.
  kx_common::file_helper::register_url_protocol(sh::ansi_to_wide(kUrlProtocol),
                                                launcher_dir + L"/" + client_processes::kLauncherExe);
  return true;
}

// --- command line -------------------------------------------------------------

void CoreWrapper::ParseCmd() { ParseCmd(own_arguments()); }

// An empty list is a normal start. Otherwise the first element is read as hex and decrypted with
// the launch key.
void CoreWrapper::ParseCmd(const std::vector<std::wstring>& args) {
  LOG_INFO("argc = %d", static_cast<int>(args.size()));
  if (args.empty()) {
    launch_state_ = LaunchState::Normal;
    return;
  }
  LOG_INFO(L"cmd = %s", args.front().c_str());
  const std::string hex = sh::wide_to_ansi(args.front());
  const std::string text = sh::decrypt_from_hex(hex, build_settings::kLaunchKey);
  LOG_INFO(L"cmd = %s", sh::ansi_to_wide(text).c_str());
  Json::Value doc;
  // A token is hex through to its end and holds a JSON object; a cut or
  // padded token, or anything else, is a normal start.
  if (text.size() * 2 != hex.size() || !kx_common::settings_helper::parse_json(text, doc) || !doc.isObject()) {
    launch_state_ = LaunchState::Normal;
    return;
  }
  const Json::Value& url = doc["xml_url"];
  const Json::Value& content = doc["update_content"];
  const Json::Value& gray = doc["is_gray_update"];
  const Json::Value& type = doc["update_type"];
  // Missing or mistyped fields fall back to an empty string or 0, but the start still counts as
  // Relaunched.
  update_list_url_ = url.isString() ? url.asString() : std::string();
  update_text_ = content.isString() ? content.asString() : std::string();
  // Both flags must be JSON integers; a string "1" reads as 0.
  gray_update_ = gray.isInt() ? gray.asInt() : 0;
  update_type_ = type.isInt() ? type.asInt() : 0;
  launch_state_ = LaunchState::Relaunched;
}

// Writes the same four keys that ParseCmd reads, as compact JSON encrypted with the same key. A
// copy started with this text therefore arrives Relaunched with these values.
std::wstring CoreWrapper::GetRelaunchArgs() {
  Json::Value doc(Json::objectValue);
  doc["xml_url"] = update_list_url_;
  doc["update_content"] = update_text_;
  doc["is_gray_update"] = gray_update_;
  doc["update_type"] = update_type_;
  return sh::ansi_to_wide(
      sh::encrypt_to_hex(kx_common::settings_helper::write_compact_json(doc), build_settings::kLaunchKey));
}

// Reads key "from" of section "channel" in channelconfig.cfg beside the launcher; without it, the
// base channel name is used.
std::string CoreWrapper::ReadChannelName() const {
  const std::wstring name = kx_common::ini_helper::read_string(
      LauncherDir() + L"/channelconfig.cfg", L"channel", L"from", sh::utf8_to_wide(kBaseChannel),
      kChannelNameCapacity);
  return sh::wide_to_ansi(name);
}

std::string CoreWrapper::BuildBrandingRequest() const {
  const ClientSettings& settings = ClientSettings::Instance();
  Json::Value doc(Json::objectValue);
  doc["version"] = build_settings::kInternalVersion;
  doc["channel_name"] = ReadChannelName();
  doc["busi_type"] = settings.GetBusiType(kIdentityFlag);
  doc["req_channel"] = settings.GetReqChannel(kIdentityFlag);
  doc["app_id"] = settings.GetAppId(kIdentityFlag);
  doc["product_type"] = kProductType;
  return kx_common::settings_helper::write_indented_json(doc);
}

void CoreWrapper::PrepareBranding() {
  // The updater copy never touches branding.
  if (sh::equals_ignore_case(kx_common::path_helper::get_module_path(), updater_copy_path())) return;
  const std::string request = BuildBrandingRequest();
  LOG_INFO("branding request: %s", request.c_str());
  SkinEnvironment environment = SkinEnvironment::Current();
  environment.launcher_dir = LauncherDir();
  // Always names the shipped launcher file in the launcher directory, whatever name this copy runs
  // under.
  environment.executable = environment.launcher_dir + L"/" + client_processes::kLauncherExe;
  RunBrandingStep(request, sh::utf8_to_wide(build_settings::kProductName), build_settings::kChannelBranding,
                  environment);
}

// --- one instance, the client -------------------------------------------------

bool CoreWrapper::CanRun() {
  // Only a normal start takes the instance lock; a Relaunched start goes straight to the copy
  // count.
  if (launch_state_ == LaunchState::Normal) {
    const platform::InstanceLockResult lock = platform::acquire_instance_lock(kInstanceMutexName);
    if (lock == platform::InstanceLockResult::kAlreadyHeld) {
      LOG_ERROR("quit 1");
      return false;
    }
    // A lock that cannot be made counts as none held, as designed; the
    // install lock of the update worker still keeps two updates apart.
    if (lock == platform::InstanceLockResult::kFailed)
      LOG_WARN("instance lock unavailable at [%s] (errno %d); going on",
               platform::instance_lock_path(kInstanceMutexName).c_str(), errno);
  }
  std::vector<ph::ProcessId> copies;
  // Refuses when two or more running processes carry the updater copy's file name.
  ph::list_process_ids(kx_common::path_helper::get_file_name_part(updater_copy_path()), copies);
  if (copies.size() >= 2) {
    LOG_ERROR("quit 2");
    return false;
  }
  return true;
}

// Always returns true; its only effect is to end a client it judges. Without a running client it
// does nothing.
bool CoreWrapper::CheckRunningClient() {
  ph::ProcessId root = 0;
  ph::find_root_process(client_processes::kClientExe, root);
  if (root == 0) return true;
  // A command line that cannot be read says nothing about how the client was
  // started; only one that was read and lacks the start data condemns it.
  const std::wstring command_line = ph::get_process_command_line(root);
  // A client whose command line was read and lacks "data=", the mark BuildStartData puts there, is
  // terminated.
  if (!command_line.empty() && command_line.find(L"data=") == std::wstring::npos) ph::terminate_process(root);
  return true;
}

// Depends only on the local calendar date, so the value stays the same all day. tm_year counts
// from 1900 and tm_mon from 0, which explains the +1900 and +1. Month and day are not padded, so
// the fifth day of the third month ends the hashed text in "_3_5".
std::string CoreWrapper::LaunchProof(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  return kx_common::md5_string_hex(sh::format_text("%s_%d_%d_%d", build_settings::kProofWord,
                                                   local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
}

// Holds the version, the base channel and the day's proof, as compact JSON encrypted to hex with
// the launch key.
std::wstring CoreWrapper::BuildStartData(std::time_t now) {
  Json::Value doc(Json::objectValue);
  doc["version"] = build_settings::kInternalVersion;
  doc["base_channel"] = kBaseChannel;
  doc["flag"] = LaunchProof(now);
  return L"--data=" + sh::ansi_to_wide(sh::encrypt_to_hex(kx_common::settings_helper::write_compact_json(doc),
                                                          build_settings::kLaunchKey));
}

bool CoreWrapper::LaunchMainExe() {
  // A client that is already running counts as success, and no second one is started.
  if (ph::process_is_exist(client_processes::kClientExe)) return true;
  const std::wstring client = LauncherDir() + L"/" + client_processes::kClientExe;
  ph::ProcessInfo info;
  if (ph::create_process(client, BuildStartData(std::time(nullptr)), std::wstring(), info)) {
    LOG_DEBUG("pid = %d", static_cast<int>(info.process_id));
    return true;
  }
  // errno is saved around the log call because callers read it for ReportError.
  const int error = errno;
  LOG_DEBUG("launch core exe error");
  errno = error;
  return false;
}

bool CoreWrapper::LaunchSelf() {
  const std::wstring launcher = LauncherDir() + L"/" + client_processes::kLauncherExe;
  ph::ProcessInfo info;
  // Starts the shipped launcher name with no arguments, so the new process makes a normal start.
  if (ph::create_process(launcher, std::wstring(), std::wstring(), info)) {
    LOG_DEBUG("pid = %d", static_cast<int>(info.process_id));
    return true;
  }
  const int error = errno;
  LOG_DEBUG("launch self error");
  errno = error;
  return false;
}

void CoreWrapper::ReportError(int scene, int code) { LOG_ERROR("scene[%d]code[%d]", scene, code); }

// --- roads ----------------------------------------------------------------------

bool CoreWrapper::Prepare() {
  // Returns true only when the main window should run. On a normal start an update check runs; if
  // nothing is to be done, the updater copy is deleted, the client is started, and false is
  // returned. A failed start is only recorded in launch_state_ and reported. A Relaunched start
  // keeps the update type from its token.
  PrepareBranding();
  if (launch_state_ == LaunchState::Normal) {
    update_type_ = 0;
    update_type_ = CheckUpdate();
    if (update_type_ == update_type::kNothing) {
      DeleteUpdaterCopy();
      if (!LaunchMainExe()) {
        const int error = errno;
        launch_state_ = LaunchState::Failed;
        ReportError(kSceneStartFailed, error);
      }
      return false;
    }
  }
  // A normal start with an update pending or installed that replaces the launcher itself goes
  // through RenameLaunch and never opens the window.
  if (launch_state_ == LaunchState::Normal &&
      (update_type_ == update_type::kUpdateInstalled || update_type_ == update_type::kUpdate) &&
      IsSelfUpdate()) {
    if (!RenameLaunch()) {
      const int error = errno;
      launch_state_ = LaunchState::Failed;
      ReportError(kSceneStartFailed, error);
    }
    return false;
  }
  return true;
}

// Returns false whenever this process should not show the window, and otherwise gives
// RunMainWindow's result. On a failed update the client is started anyway; the window opens only
// when that start also fails, after the failure is reported.
bool CoreWrapper::Run(void* module_instance) {
  RemoveStaleSideFiles();
  if (!Prepare()) return false;
  if (IsFailureResult(update_type_)) {
    if (LaunchMainExe()) return false;
    const int error = errno;
    launch_state_ = LaunchState::Failed;
    ReportError(kSceneStartFailed, error);
  }
  return RunMainWindow(module_instance);
}

std::wstring CoreWrapper::GetSkinPackagePath() const {
  // Checks the disk on every call; an empty result means the package is missing.
  return file_exists(skin_package_path_) ? skin_package_path_ : std::wstring();
}

std::wstring CoreWrapper::GetWindowIconPath() const {
  const std::wstring icon = LauncherDir() + L"/res/logo.ico";
  return file_exists(icon) ? icon : std::wstring();
}
