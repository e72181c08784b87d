/*
 * Implements the launcher's analytics reporter on top of the sensors_analytics kit. Instance()
 * hands out one function-local reporter. Init picks the distinct id, the staging directory and the
 * version text, then starts the kit. ReportStart builds one property set, tracks it and flushes at
 * once, and the destructor shuts the kit down, which writes the file again. ReportStart stages
 * nothing unless a successful Init came first, because the kit's Track refuses records before
 * that.
 */
#include "kx_common/shence_report/shence_report.h"

#include <strings.h>

#include <filesystem>

#include "kx_common/log/logger.h"
#include "kx_common/other/file_helper.h"
#include "kx_common/other/path_helper.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/settings/client_settings.h"
#include "kx_common/shence_report/sensors_analytics.h"

using kx_common::ClientSettings;
namespace file_helper = kx_common::file_helper;
namespace path_helper = kx_common::path_helper;
namespace sh = kx_common::string_helper;

namespace {


constexpr char kStartEvent[] = "voraIB_start";
// The kit keeps at most 32 records, so once 32 are held each new one drops the oldest.
constexpr std::size_t kMaxStagedRecords = 32;

// The file version of the launcher's own executable, "" without one.
std::string own_file_version(const std::string& launcher_dir_ansi) {
  return file_helper::get_file_version(launcher_dir_ansi + "/" + path_helper::get_exe_file_name_ansi());
}

}  // namespace

ShenceReport& ShenceReport::Instance() {
  // Built with the default arguments, so staging goes under the module directory and the net-bar
  // name comes from ClientSettings::Instance().
  static ShenceReport reporter;
  return reporter;
}

ShenceReport::ShenceReport(std::wstring launcher_dir, const ClientSettings* settings)
    : launcher_dir_(std::move(launcher_dir)), settings_(settings) {}

ShenceReport::~ShenceReport() { sensors_analytics::Sdk::Shutdown(); }

void ShenceReport::Init(const std::string& server_url, int internal_version,
                        const std::string& device_id, const std::string& preferred_id,
                        const char* version, bool is_login_id) {
  server_url_ = server_url;
  // A one-byte preferred id is not taken: the test is "longer than one".
  distinct_id_ = preferred_id.size() > 1 ? preferred_id : device_id;

  const std::wstring dir = launcher_dir_.empty() ? path_helper::get_module_dir() : launcher_dir_;
  const std::string dir_ansi = sh::wide_to_ansi(dir);
  const std::string staging_dir = dir_ansi + "/shence";
  std::error_code ec;
  // Errors are swallowed through ec. create_directory makes only this one level, so if the
  // launcher directory itself is missing, no staging directory appears.
  if (!std::filesystem::exists(staging_dir, ec)) std::filesystem::create_directory(staging_dir, ec);
  staging_file_path_ = staging_dir + "/staging_file";

  version_text_ = version ? std::string(version) : own_file_version(dir_ansi);
  internal_version_ = internal_version;

  // initialised_ is set only on success. After a successful start, a later Init still overwrites
  // the members above, but the kit keeps its first path and id.
  if (sensors_analytics::Sdk::Init(staging_file_path_, server_url_, distinct_id_, is_login_id,
                                   kMaxStagedRecords))
    initialised_ = true;
}

void ShenceReport::ReportStart(int result) {
  const ClientSettings& settings = settings_ ? *settings_ : ClientSettings::Instance();
  sensors_analytics::PropertiesNode properties;
  // For example, a result of -1 becomes "-1". A value the kit refuses, such as a net-bar name that
  // is not valid UTF-8, is dropped alone and the other properties stay.
  properties.SetString("voraIB_result", std::to_string(result));
  properties.SetString("voraIB_login_channel", settings.GetNetBarName());
  properties.SetString("voraIB_version", version_text_);
  properties.SetNumber("voraIB_Internal_version", internal_version_);
  // The results are ignored. Before a successful Init, Track stages nothing and Flush returns true
  // without writing.
  sensors_analytics::Sdk::Track(kStartEvent, properties);
  // Staged at once: the window ends the process without running destructors.
  sensors_analytics::Sdk::Flush();
  Log("网吧版本启动上报");
}

bool ShenceReport::Log(const std::string& message) {
  const std::string text = sh::ansi_to_utf8(message);
  const std::string tag = sh::ansi_to_utf8("神策");
  LOG_INFO("[%s]: %s", tag.c_str(), text.c_str());
  return true;
}

bool ShenceReport::IsNetbarEdition(const char* edition_switch) {
  // A null switch gives false. Only the exact text "1" matches: "01" or " 1" do not.
  return edition_switch && strcasecmp(edition_switch, "1") == 0;
}
