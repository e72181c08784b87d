#pragma once
// The launcher's controller: the update engine specialised for this program.
// It builds the start-up document that configures the engine, reads the
// command line (the relaunch token of an updater copy), keeps the launcher to
// one instance, decides what to do with the result of the version check, and
// starts the client or the launcher itself. One controller per process, kept
// in g_core from the entry until the process ends. Everything runs on the
// main thread except OnUpdateEvent (the engine's worker thread) and the
// program starts, which the window may also call from its after-update
// thread.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "launcher_core/launcher_core_wrapper.h"
#include "vora_launcher/failure_reason.h"

class MainWnd;

// How this process was started, and whether a start has failed.
enum class LaunchState : std::int32_t {
  Normal = 0,      // no valid relaunch token
  Relaunched = 2,  // started as the updater copy with a valid relaunch token
  Failed = 3,      // a start of the client or of the updater copy failed
};

class CoreWrapper : public LauncherCoreWrapper {
 public:
  CoreWrapper();
  ~CoreWrapper() override;

  // Start-up document, engine, command line, "res" folder, URL handler.
  // Always true.
  bool Init();
  // The same for a launcher in `launcher_dir` (no trailing separator) with
  // the given arguments (element 0 first); for tests.
  bool Init(const std::wstring& launcher_dir, const std::vector<std::wstring>& args);

  // False when this process must end: another launcher holds the instance
  // lock ("quit 1"), or two updater copies run ("quit 2").
  bool CanRun();
  // Terminates a running client that was not started with start data.
  // Always true.
  bool CheckRunningClient();
  // The launch road: branding, version check, then starting the client, the
  // updater copy or the main window. True when the window's message loop ran.
  bool Run(void* module_instance);
  // Branding and the version check; true when the main window is needed.
  bool Prepare();
  // The failure dialog for `reason` on its own, before anything else of the
  // launcher exists (no controller, no log); returns when it is closed.
  static void ShowStartFailure(FailureReason reason);

  void OnUpdateEvent(int code, std::int64_t first, std::int64_t second, std::int64_t third) override;
  // The relaunch token: the update fields as compact JSON, enciphered under
  // the launch key as upper-case hex. The release notes in it are cut (at a
  // character boundary, WARN) so that the token fits one argument of the
  // system's command line.
  std::wstring GetRelaunchArgs() override;
  // The token the updater copy hands the updated launcher: the list it has
  // just installed, with update type -1. That launcher checks as on a normal
  // start, but does not install the same list a second time.
  std::wstring GetInstalledArgs() const;
  // Starts "runvane.exe" beside the launcher with today's start data, unless
  // a client already runs. True when the client runs.
  bool LaunchMainExe() override;
  // Starts "divedezavaduded.exe" beside the launcher with GetInstalledArgs.
  bool LaunchSelf();
  // True when the launcher can write its folder and its update folder
  // (an update needs both); touches nothing.
  bool InstallWritable() const;
  // Logs a failed program start (scene 1002 and the system's error code).
  void ReportError(int scene, int code);

  // Reads the process's own arguments and, for a valid relaunch token in
  // element 0, takes the update fields from it.
  void ParseCmd();
  void ParseCmd(const std::vector<std::wstring>& args);
  // "from" of [channel] in "channelconfig.cfg" (at most 63 characters),
  // "runvanevora" when missing.
  std::string ReadChannelName() const;
  // Builds the branding request for the skin manager (not for the updater copy).
  void PrepareBranding();

  // "res/skinex.zip" beside the launcher when that file exists, else empty.
  std::wstring GetSkinPackagePath() const;
  // "res/logo.ico" beside the launcher when that file exists, else empty.
  std::wstring GetWindowIconPath() const;
  void SetWindowIcon();

  // The documents the controller builds (JSON text).
  std::string BuildStartupDocument() const;
  std::string BuildBrandingRequest() const;
  // The client's whole command line for a start at `now`: "--data=" and the
  // enciphered start data with that local date's launch proof.
  static std::wstring BuildStartData(std::time_t now);
  // The launch proof of the local date of `now`.
  static std::string LaunchProof(std::time_t now);

  LaunchState launch_state() const { return launch_state_; }
  // Why a failed launch (LaunchState::Failed) stopped.
  FailureReason failure_reason() const { return failure_reason_; }
  // The list an updater copy installed right before starting this process;
  // empty on a start by the user.
  const std::string& installed_list_url() const { return installed_list_url_; }
  int update_type() const { return update_type_; }
  const std::shared_ptr<MainWnd>& main_wnd() const { return main_wnd_; }

 private:
  // Creates the main window and runs the message loop (steps of Run that
  // belong to the window kit).
  bool RunMainWindow(void* module_instance);
  // The launcher directory the engine was initialised with.
  std::wstring LauncherDir() const;

  // Marks this start as failed for `reason` and logs the start failure.
  void FailLaunch(FailureReason reason, int error);

  std::shared_ptr<MainWnd> main_wnd_;
  LaunchState launch_state_ = LaunchState::Normal;
  FailureReason failure_reason_ = FailureReason::kClientNotStarted;
  std::string installed_list_url_;
  std::int32_t update_type_ = 0;
  std::wstring skin_package_path_;
};

// The process's one controller.
extern std::shared_ptr<CoreWrapper> g_core;
