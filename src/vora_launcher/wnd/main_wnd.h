#pragma once
// The launcher's one top-level window. It shows an update on the update page
// (update type 1) or the launch page (type 3), starts the update worker,
// follows the worker's events through window messages, opens the failure
// dialog when the update fails, and ends the process once the update is done,
// after starting the client (or, in the updater copy, the updated launcher).
//
// Threads: the window and its hooks run on the UI thread. OnProgress runs on
// the engine's worker thread and AfterUpdate on a thread of its own; they
// reach the UI thread only by storing counts in the progress bars and by
// posting messages. The waits and the network work before the worker starts
// run on a short-lived preparing thread, so the window keeps drawing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "uikit/window_impl_base.h"
#include "vora_launcher/core_wrapper.h"
#include "vora_launcher/wnd/control_registry.h"
#include "vora_launcher/wnd/failed_dlg.h"
#include "vora_launcher/wnd/skin_resource.h"

class FrameImageUI;
class LaunchProgressUI;
class UpdateProgressUI;
namespace uikit {
class CRichEditUI;
class CTabLayoutUI;
}  // namespace uikit

// Messages the window posts to itself.
inline constexpr unsigned WM_UPDATE_FAILED = 6001;    // show the failure dialog (WPARAM: its FailureReason)
inline constexpr unsigned WM_UPDATE_STARTED = 6003;   // the worker runs: start the progress display
inline constexpr unsigned WM_UPDATE_FINISHED = 6004;  // all installed: finish and start the next program

class MainWnd : public uikit::WindowImplBase {
 public:
  MainWnd();
  ~MainWnd() override;

  std::wstring GetWindowClassName() const override { return L"VORA_UPDATE_WND"; }

  // Before the window is created. A window of a failed launch opens the
  // failure dialog for `reason` at once.
  void SetLaunchState(LaunchState state, int update_type,
                      FailureReason reason = FailureReason::kClientNotStarted);
  // The engine's events, on the worker thread: stores the counts in the
  // page's bar and posts WM_UPDATE_FAILED (1001) or WM_UPDATE_FINISHED (1003).
  void OnProgress(int code, std::int64_t total, std::int64_t current);
  // Closes a failure dialog that is still open, deletes the updater copy and
  // terminates the process with exit code 0. Any thread.
  [[noreturn]] void Exit();

  // The release notes as the update page shows them: at most the first
  // 16 KiB of the UTF-8 text, cut at a character boundary and then marked
  // with "…", and a zero-width space after every 32 characters without a
  // blank (laying out more, or long runs, would hold the window's thread
  // for seconds).
  static std::wstring NotesToShow(const std::string& notes);

  // 192 when the screen has more pixels than 1920 x 1080, else 120.
  static int MaxDpiForScreen(int width, int height);
  // The monitor's DPI capped at `max_dpi`, then raised to the next of 96,
  // 120, 144, 168 and 192 (a DPI above 192 stays as it is).
  static int ChooseDpi(int monitor_dpi, int max_dpi);

  // The click hook, by control name; public so that tests can press buttons.
  void OnClick(const std::wstring& control_name) override;

 protected:
  std::wstring GetSkinFile() override { return L"layout/MainWnd.xml"; }
  uikit::ResourceType GetResourceType() const override { return skin_.type; }
  int GetResourceID() const override { return skin_.id; }
  std::wstring GetSkinFolder() override { return skin_.folder; }
  std::wstring GetZIPFileName() const override { return skin_.zip_name; }
  // The layout could not be loaded from the external package: the built-in one.
  int GetDefaultResourceType() override;
  uikit::IDialogBuilderCallback* GetBuilderCallback() override { return &callback_; }
  void InitWindow() override;
  // Closing the window (window manager, Alt+F4) ends the process.
  bool OnClose(unsigned value) override;
  uikit::LRESULT HandleCustomMessage(unsigned msg, uikit::WPARAM w, uikit::LPARAM l, bool& handled) override;

 private:
  void InitMaxDpi();
  void ApplyDpi(int dpi);
  void StartUpdate();
  // The part of StartUpdate that waits: client processes, list, worker start.
  void PrepareAndStartWorker();
  void Resize(int width, int height);
  void StopAnimation();
  void RetryLaunch();
  void ShowFailedDialog(FailureReason reason);
  // What retry in the failure dialog does for `reason`.
  void Retry(FailureReason reason);
  void PostFailure(FailureReason reason);
  void AfterUpdate();
  // Starts the client, or in the updater copy the updated launcher; true
  // when it runs.
  bool StartNextProgram();
  void StopOrphanCore();
  void WaitForClientExit();

  int max_dpi_ = 120;
  LaunchState launch_state_ = LaunchState::Normal;
  int update_type_ = 0;
  FailureReason launch_failure_ = FailureReason::kClientNotStarted;
  CDuiCallback callback_;
  UpdateProgressUI* update_progress_ = nullptr;
  LaunchProgressUI* launch_progress_ = nullptr;
  FrameImageUI* launch_frame_ = nullptr;
  uikit::CTabLayoutUI* main_tab_ = nullptr;
  uikit::CRichEditUI* content_ = nullptr;
  std::shared_ptr<FailedDlg> failed_dlg_;
  SkinResource skin_;
  // A preparing thread runs; a second start meanwhile is refused.
  std::atomic<bool> preparing_{false};
};
