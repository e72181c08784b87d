#include "launcher_core/launcher_core_wrapper.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "kx_common/log/logger.h"
#include "kx_common/other/path_helper.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/process/process_helper.h"
#include "kx_common/settings/client_settings.h"
#include "kx_common/settings/ini_store.h"
#include "kx_common/settings/json_member.h"
#include "kx_common/settings/request_headers.h"

namespace {

namespace fs = std::filesystem;
namespace sh = kx_common::string_helper;

fs::path to_path(const std::wstring& path) { return fs::path(sh::wide_to_ansi(path)); }

// Creates `dir` with its missing parents; a failure leaves later steps to
// find the directory missing.
void create_directories(const std::wstring& dir) {
  std::error_code ec;
  if (!dir.empty()) fs::create_directories(to_path(dir), ec);
}

// Integer members are read only from JSON integers, text members only from
// JSON strings; any other type reads like an absent member.
std::int32_t int_member(const Json::Value& doc, const char* name) {
  const Json::Value& v = doc[name];
  return v.isInt() ? v.asInt() : 0;
}

std::string string_member(const Json::Value& doc, const char* name) {
  const Json::Value& v = doc[name];
  return v.isString() ? v.asString() : std::string();
}

}  // namespace

LauncherCoreWrapper::LauncherCoreWrapper() = default;

LauncherCoreWrapper::~LauncherCoreWrapper() {
  StopDownloads();
  worker_.request_stop();
  WaitForWorker();
}

void LauncherCoreWrapper::WaitForWorker() {
  if (worker_.joinable()) worker_.join();
}

bool LauncherCoreWrapper::Init(const std::string& startup_document) {
  return Init(startup_document, kx_common::path_helper::get_module_dir());
}

bool LauncherCoreWrapper::Init(const std::string& startup_document, const std::wstring& launcher_dir) {
  Json::Value doc;
  if (!kx_common::settings_helper::parse_json(startup_document, doc) || !doc.isObject()) return false;

  // Tests lower the downloader's stall limit (VORA_STALL_SECONDS, seconds,
  // below the default) so that a silent server costs seconds, not a minute.
  // Honoured only in a test environment.
  if (kx_common::ClientSettings::Instance().IsTestEnvironment()) {
    if (const char* text = std::getenv("VORA_STALL_SECONDS")) {
      const int seconds = std::atoi(text);
      if (seconds > 0 && seconds < kx_common::CurlDownloader::kDefaultStallSeconds)
        for (std::size_t lane = 0; lane < kDownloadLanes; ++lane) Downloader(lane).SetStallTimeout(seconds);
    }
  }

  version_ = int_member(doc, "version");
  product_id_ = int_member(doc, "product_id");
  channel_id_ = int_member(doc, "channel_id");
  product_type_ = string_member(doc, "product_type");
  app_id_ = string_member(doc, "app_id");
  busi_type_ = string_member(doc, "busi_type");
  base_channel_ = string_member(doc, "base_channel");
  retry_index_ = int_member(doc, "retry_times");
  client_launcher_name_ = sh::utf8_to_wide(string_member(doc, "vrlauncer_exe"));

  launcher_dir_ = launcher_dir;
  update_dir_ = launcher_dir_ + L"/update/";
  config_file_ = kx_common::settings_helper::config_file_path(launcher_dir_);
  create_directories(launcher_dir_ + L"/config");
  updater_copy_path_ = launcher_dir_ + L"/__update__.exe";
  own_path_ = launcher_dir_ + L"/" + kx_common::path_helper::get_exe_file_name();
  create_directories(update_dir_);

  runtime_dir_ = sh::utf8_to_wide(string_member(doc, "third_party_path"));
  create_directories(runtime_dir_);
  // A left-over copy goes; the running updater copy keeps its own file (the
  // system would refuse to delete a running program elsewhere, and it is
  // deleted when the copy ends).
  if (!sh::equals_ignore_case(own_path_, updater_copy_path_)) DeleteUpdaterCopy();
  return true;
}

std::string LauncherCoreWrapper::BuildVersionHeaders() {
  return kx_common::request_helper::build_version_headers(
      kx_common::ClientSettings::Instance().BuildSignedHeaders(product_type_), version_, product_id_);
}

std::string LauncherCoreWrapper::BuildTokenHeaders() {
  return kx_common::request_helper::build_token_headers(
      kx_common::ClientSettings::Instance().BuildSignedHeaders(product_type_), config_file_);
}

void LauncherCoreWrapper::OnUpdateEvent(int, std::int64_t, std::int64_t, std::int64_t) {}

std::wstring LauncherCoreWrapper::GetRelaunchArgs() { return {}; }

bool LauncherCoreWrapper::LaunchMainExe() { return false; }

void LauncherCoreWrapper::OnUpdateListReady() {}

int LauncherCoreWrapper::CheckUpdate() {
  ResetUpdateState();
  gray_update_ = 0;
  const int type = InitUpdate();
  // The list just fetched and filtered serves the worker that follows.
  list_from_check_ = (type == update_type::kUpdateInstalled || type == update_type::kUpdate) && !update_list_.empty();
  return type;
}

void LauncherCoreWrapper::ResetUpdateState() {
  worker_.request_stop();
  WaitForWorker();
  // Before the list is filtered: the install as this check sees it.
  install_generation_ = ReadInstallGeneration();
  last_event_ = -1;
  total_bytes_ = 0;
  finished_bytes_ = 0;
  update_list_.clear();
  list_from_check_ = false;
}

bool LauncherCoreWrapper::IsSelfUpdate() const {
  const std::wstring own_name = kx_common::path_helper::get_file_name_part(own_path_);
  for (const auto& entry : update_list_) {
    if (sh::equals_ignore_case(entry.name, L"product.zip")) return true;
    if (!own_name.empty() && sh::equals_ignore_case(entry.name, own_name)) return true;
  }
  return false;
}

bool LauncherCoreWrapper::IsFailureResult(int type) { return type >= 5 && type <= 9; }

bool LauncherCoreWrapper::IsFirstInstall() const {
  return kx_common::ini_helper::read_int(config_file_, L"Install", L"flag", 0) == 0;
}

void LauncherCoreWrapper::DeleteUpdaterCopy() const {
  if (!updater_copy_path_.empty()) ::unlink(sh::wide_to_ansi(updater_copy_path_).c_str());
}
