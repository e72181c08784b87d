#pragma once
// The launcher's analytics reporter over our small analytics kit
// (sensors_analytics). One reporter per process: the start-up initialises it
// with the collector URL, the internal version and the device identity; the
// main window raises the start report when an update fails in the net-bar
// edition. Tracked events are only staged in "shence/staging_file" under the
// launcher's directory (written when the start is reported, and again when
// the reporter is destroyed); nothing is uploaded. Used from the main (UI) thread; no call reports an error.

#include <string>

#include "build_settings.h"

namespace kx_common {
class ClientSettings;
}

// Outside the kx_common namespace on purpose: log lines name their function,
// and the reporter's line must read "ShenceReport::Log".
class ShenceReport {
 public:
  // The process's reporter, created on the first call and destroyed at exit.
  static ShenceReport& Instance();

  // A reporter staging under `launcher_dir` (no trailing separator; empty: the
  // running executable's directory) and taking the net-bar name from
  // `settings` (nullptr: ClientSettings::Instance()). The program uses
  // Instance(); tests build their own.
  explicit ShenceReport(std::wstring launcher_dir = std::wstring(),
                        const kx_common::ClientSettings* settings = nullptr);
  // Shuts the analytics kit down, which writes the staged records.
  ~ShenceReport();
  ShenceReport(const ShenceReport&) = delete;
  ShenceReport& operator=(const ShenceReport&) = delete;

  // Stores the collector URL and versions, creates the "shence" directory
  // (one level) and starts the kit with the distinct id: `preferred_id` when
  // it is longer than one byte, else `device_id`. The kit refuses an empty
  // id or one of 256 bytes or more; the reporter then stays uninitialised
  // and later reports stage nothing. `version` nullptr: the file version of
  // the launcher's own executable.
  void Init(const std::string& server_url, int internal_version, const std::string& device_id,
            const std::string& preferred_id, const char* version, bool is_login_id);

  // Tracks one "voraIB_start" event with the result and the net-bar name,
  // version text and internal version, writes the staging file, then logs
  // "网吧版本启动上报".
  void ReportStart(int result);

  // One INFO line "[神策]: <message>" (message in the ANSI code page); always true.
  bool Log(const std::string& message);

  // Whether this build is the net-bar edition ("1", any case): only then does
  // the main window raise the start report.
  static bool IsNetbarEdition(const char* edition_switch = build_settings::kNetbarEdition);

  const std::string& server_url() const { return server_url_; }
  const std::string& staging_file_path() const { return staging_file_path_; }
  const std::string& distinct_id() const { return distinct_id_; }
  const std::string& version_text() const { return version_text_; }
  int internal_version() const { return internal_version_; }
  bool initialised() const { return initialised_; }

 private:
  std::wstring launcher_dir_;
  const kx_common::ClientSettings* settings_;
  std::string server_url_;
  std::string staging_file_path_;
  std::string distinct_id_;
  std::string version_text_;
  int internal_version_ = 0;
  bool initialised_ = false;
};
