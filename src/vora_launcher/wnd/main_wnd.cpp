#include "vora_launcher/wnd/main_wnd.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "build_settings.h"
#include "kx_common/log/logger.h"
#include "kx_common/other/path_helper.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/shence_report/shence_report.h"
#include "uikit/backend.h"
#include "uikit/containers.h"
#include "uikit/message_loop.h"
#include "uikit/rich_edit.h"
#include "vora_launcher/client_processes.h"
#include "vora_launcher/wnd/failed_dlg.h"
#include "vora_launcher/wnd/frame_image_ui.h"
#include "vora_launcher/wnd/launch_progress_ui.h"
#include "vora_launcher/wnd/update_progress_ui.h"

namespace sh = kx_common::string_helper;

MainWnd::MainWnd() : skin_(ChooseSkinResource(CurrentSkinPackagePath())) {}

MainWnd::~MainWnd() = default;

void MainWnd::SetLaunchState(LaunchState state, int update_type) {
  launch_state_ = state;
  update_type_ = update_type;
}

int MainWnd::MaxDpiForScreen(int width, int height) {
  const long long pixels = static_cast<long long>(width) * height;
  return pixels > 1920LL * 1080 ? 192 : 120;
}

int MainWnd::ChooseDpi(int monitor_dpi, int max_dpi) {
  int dpi = std::min(monitor_dpi, max_dpi);
  for (int step : {96, 120, 144, 168, 192}) {
    if (step >= dpi) return step;
  }
  return dpi;
}

int MainWnd::GetDefaultResourceType() {
  LOG_ERROR("skin config error!!");
  return static_cast<int>(uikit::ResourceType::kZipResource);
}

void MainWnd::InitMaxDpi() {
  const uikit::Size screen = uikit::Backend::Get().ScreenSize();
  max_dpi_ = MaxDpiForScreen(screen.cx, screen.cy);
  LOG_INFO("max_dpi = %d", max_dpi_);
}

void MainWnd::ApplyDpi(int dpi) { m_pm.SetDPI(ChooseDpi(dpi, max_dpi_)); }

void MainWnd::InitWindow() {
  InitMaxDpi();
  m_pm.SetDefaultFont(L"Microsoft Yahei", 12, false, false, false);
  ApplyDpi(m_pm.GetMonitorDpi());

  // An external package may lack any of these; the window then does without.
  update_progress_ = static_cast<UpdateProgressUI*>(FindControl(L"dl_progress"));
  main_tab_ = static_cast<uikit::CTabLayoutUI*>(FindControl(L"MainTab"));
  content_ = static_cast<uikit::CRichEditUI*>(FindControl(L"content"));
  launch_frame_ = static_cast<FrameImageUI*>(FindControl(L"launch_frame"));
  launch_progress_ = static_cast<LaunchProgressUI*>(FindControl(L"launch_progress"));
  // A control of the same name but another kind is not one of ours.
  if (update_progress_ && !update_progress_->GetInterface(L"UpdateProgress")) update_progress_ = nullptr;
  if (main_tab_ && !main_tab_->GetInterface(L"TabLayout")) main_tab_ = nullptr;
  if (content_ && !content_->GetInterface(L"RichEdit")) content_ = nullptr;
  if (launch_frame_ && !launch_frame_->GetInterface(L"FrameImage")) launch_frame_ = nullptr;
  if (launch_progress_ && !launch_progress_->GetInterface(L"LaunchProgress")) launch_progress_ = nullptr;

  if (update_progress_) update_progress_->BindText();
  if (launch_progress_) launch_progress_->BindText();
  SetForeground();

  if (launch_state_ == LaunchState::Failed) {
    PostMessage(WM_UPDATE_FAILED);
  } else {
    StartUpdate();
  }
  ModifyStyle(uikit::kWsThickFrame | uikit::kWsMaximizeBox, 0);
}

void MainWnd::StartUpdate() {
  if (preparing_.exchange(true)) {
    LOG_WARN("an update is being started already");
    return;
  }
  if (update_type_ == update_type::kUpdateInstalled) {
    Resize(730, 500);
    if (main_tab_) main_tab_->SelectItem(0);
    if (content_ && g_core) content_->SetText(sh::utf8_to_wide(g_core->GetUpdateText()));
  } else if (update_type_ == update_type::kUpdate) {
    if (main_tab_) main_tab_->SelectItem(1);
    Resize(180, 180);
    if (launch_frame_) {
      launch_frame_->CenterInWindow();
      launch_frame_->Play(true);
    }
  }
  // CONCEPT: the client processes are cleared and the list fetched again on
  // the window's thread before the worker starts.
  // REALITY: the first worker uses the list the version check of this
  // process fetched and filtered (StartUpdateWorker); a retry fetches again.
  // The steps wait (up to ten seconds for the client, then the
  // network), so they run on a thread of their own in the same order, and
  // the window keeps drawing meanwhile. It posts WM_UPDATE_STARTED itself
  // once the worker runs, exactly where the window's thread would have.
  std::thread([this] { PrepareAndStartWorker(); }).detach();
}

void MainWnd::PrepareAndStartWorker() {
  StopOrphanCore();
  WaitForClientExit();
  const bool started = g_core && g_core->StartUpdateWorker();
  preparing_ = false;
  if (!started) {
    LOG_INFO("the update cannot start: the launcher ends");
    Exit();
  }
  PostMessage(WM_UPDATE_STARTED);
}

void MainWnd::StopOrphanCore() { client_processes::stop_orphan_core(); }

void MainWnd::WaitForClientExit() { client_processes::wait_for_client_exit(); }

void MainWnd::Resize(int width, int height) {
  ResizeClient(m_pm.ScaleValue(width), m_pm.ScaleValue(height));
  CenterWindow();
  ShowWindow(true, true);
}

void MainWnd::OnProgress(int code, std::int64_t total, std::int64_t current) {
  if (code == -1) return;
  if (update_type_ == update_type::kUpdateInstalled) {
    if (update_progress_) update_progress_->SetProgress(total, current);
  } else if (update_type_ == update_type::kUpdate) {
    if (launch_progress_) launch_progress_->SetProgress(total, current);
  }
  if (code == update_event::kFailed) {
    PostMessage(WM_UPDATE_FAILED);
  } else if (code == update_event::kFinished) {
    PostMessage(WM_UPDATE_FINISHED);
  }
}

void MainWnd::StopAnimation() {
  if (!launch_frame_) return;
  launch_frame_->Stop();
  // Bounded: the flag is cleared by Stop on this very thread.
  for (int i = 0; i < 100 && launch_frame_->IsPlaying(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void MainWnd::ShowFailedDialog() {
  if (update_type_ == update_type::kUpdateInstalled) {
    if (update_progress_) update_progress_->Stop();
  } else if (update_type_ == update_type::kUpdate) {
    if (launch_progress_) launch_progress_->Stop();
    StopAnimation();
  }
  if (sh::to_lower(build_settings::kNetbarEdition) == "1") {
    ShenceReport::Instance().ReportStart(0);
  }
  failed_dlg_ = std::make_shared<FailedDlg>();
  // Taskbars show the title: the product's name, where the Windows design
  // had the dialog's class name.
  if (!failed_dlg_->Create(GetHWND(), sh::utf8_to_wide(build_settings::kProductName), 0, 0)) {
    LOG_ERROR("the failure dialog cannot be created");
    Exit();
  }
  failed_dlg_->CenterWindow();
  const unsigned result = failed_dlg_->ShowModal();
  LOG_INFO("failure dialog result %u", result);
  if (result == FailedDlg::kRetry) {
    // A failure comes after the worker started, so a preparing thread is at
    // most returning from that start; let it finish.
    for (int i = 0; i < 200 && preparing_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    StartUpdate();
  } else {
    Exit();
  }
}

void MainWnd::AfterUpdate() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const std::wstring own_name = kx_common::path_helper::get_exe_file_name();
  bool started = false;
  if (g_core) {
    if (sh::equals_ignore_case(own_name, std::wstring(client_processes::kLauncherExe))) {
      started = g_core->LaunchMainExe();
    } else {
      // This process is the updater copy: the updated launcher takes over
      // and starts the client itself.
      started = g_core->LaunchSelf();
    }
  }
  if (started) Exit();
  PostMessage(WM_UPDATE_FAILED);
}

void MainWnd::RetryLaunch() {
  if (g_core && g_core->LaunchMainExe()) Exit();
}

void MainWnd::Exit() {
  if (failed_dlg_ && failed_dlg_->IsWindow()) failed_dlg_->Close(1);
  if (g_core) g_core->DeleteUpdaterCopy();
  LOG_INFO("the launcher ends");
  std::_Exit(0);
}

bool MainWnd::OnClose(unsigned) { Exit(); }

void MainWnd::OnClick(const std::wstring& name) {
  if (name == L"min_btn" || name == L"failed_min_btn" || name == L"launch_failed_min_btn") {
    PostMessage(uikit::kWmSysCommand, uikit::kScMinimize);
  } else if (name == L"close_btn" || name == L"failed_close_btn" || name == L"launch_failed_close_btn") {
    Exit();
  } else if (name == L"retry_btn") {
    StartUpdate();
  } else if (name == L"retry_launch") {
    RetryLaunch();
  }
  // "home_btn", "feedback_launch" and any other name: nothing.
}

uikit::LRESULT MainWnd::HandleCustomMessage(unsigned msg, uikit::WPARAM, uikit::LPARAM, bool& handled) {
  handled = false;
  switch (msg) {
    case uikit::kWmDestroy:
      uikit::MessageLoop::Instance().PostQuit(0);
      handled = true;
      break;
    case uikit::kWmNcLButtonDblClk:  // no maximising by the caption
    case uikit::kWmDisplayChange:    // the window keeps its size and DPI
    case uikit::kWmDpiChanged:
      handled = true;
      break;
    case WM_UPDATE_FAILED:
      ShowFailedDialog();
      break;
    case WM_UPDATE_STARTED:
      if (update_type_ == update_type::kUpdateInstalled && update_progress_) update_progress_->Start();
      if (update_type_ == update_type::kUpdate && launch_progress_) launch_progress_->Start();
      break;
    case WM_UPDATE_FINISHED:
      if (update_type_ == update_type::kUpdateInstalled && update_progress_) update_progress_->Finish();
      if (update_type_ == update_type::kUpdate && launch_progress_) launch_progress_->Finish();
      // The finished page is the window's last look; headless runs keep it.
      m_pm.RequestSnapshot("finished");
      std::thread([this] { AfterUpdate(); }).detach();
      break;
    default:
      break;
  }
  return 0;
}
