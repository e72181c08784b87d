#include "vora_launcher/wnd/failed_dlg.h"

#include "build_settings.h"
#include "kx_common/log/logger.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/process/web_page.h"

FailedDlg::FailedDlg() : skin_(ChooseSkinResource(CurrentSkinPackagePath())) {}

void FailedDlg::InitWindow() {
  cancel_btn_ = static_cast<uikit::CButtonUI*>(FindControl(L"cancel_btn"));
  retry_btn_ = static_cast<uikit::CButtonUI*>(FindControl(L"retry_btn"));
  feedback_btn_ = static_cast<uikit::CButtonUI*>(FindControl(L"feedback_btn"));
}

void FailedDlg::OnClick(const std::wstring& control_name) {
  if (control_name == L"cancel_btn") {
    Close(kCancel);
  } else if (control_name == L"retry_btn") {
    Close(kRetry);
  } else if (control_name == L"feedback_btn") {
    kx_common::process_helper::open_web_page(kx_common::string_helper::utf8_to_wide(build_settings::kServicePageUrl));
    Close(kFeedback);
  }
}
