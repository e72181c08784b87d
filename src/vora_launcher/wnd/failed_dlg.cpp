/*
 * Gives each FailureReason its dialog line and drives the dialog's controls. The constructor picks
 * where the layout comes from. InitWindow looks up the three buttons and rewrites the warning
 * line. OnClick maps a button name to the modal result.
 */
#include "vora_launcher/wnd/failed_dlg.h"

#include "build_settings.h"
#include "kx_common/log/logger.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/process/web_page.h"

namespace {

// The layout's line: the warning sign and the network text, drawn as one image.
constexpr wchar_t kWarningLine[] = L"warning";
// The sign alone: the image's first 18 pixels.
constexpr wchar_t kWarningSign[] = L"file='framework/warning.png' source='0,0,18,18' dest='0,0,18,18'";

}  // namespace

std::wstring FailureText(FailureReason reason) {
  switch (reason) {
    case FailureReason::kNetwork:
      return L"网络连接失败，请检查网络后重试";
    case FailureReason::kClientNotStarted:
      return L"客户端启动失败，请重试";
    case FailureReason::kUpdaterNotStarted:
      return L"更新程序启动失败，请重试";
    case FailureReason::kFolderNotWritable:
      return L"安装目录不可写，无法更新";
    case FailureReason::kPathTooLong:
      return L"安装路径过长（上限259字符）";
  }
  // Only a value outside the enumeration reaches this line; its text is empty.
  return {};
}

// The skin source is chosen once, at construction, from the current skin package path. The
// resource getters only read the stored result.
FailedDlg::FailedDlg(FailureReason reason) : reason_(reason), skin_(ChooseSkinResource(CurrentSkinPackagePath())) {}

int FailedDlg::GetDefaultResourceType() {
  // Logs an error, then answers the ZIP resource type, so the layout is taken from the program's
  // built-in package.
  LOG_ERROR("skin config error!!");
  return static_cast<int>(uikit::ResourceType::kZipResource);
}

void FailedDlg::InitWindow() {
  cancel_btn_ = static_cast<uikit::CButtonUI*>(FindControl(L"cancel_btn"));
  retry_btn_ = static_cast<uikit::CButtonUI*>(FindControl(L"retry_btn"));
  feedback_btn_ = static_cast<uikit::CButtonUI*>(FindControl(L"feedback_btn"));
  ShowReason();
}

void FailedDlg::ShowReason() {
  LOG_INFO(L"failure dialog: %s", FailureText(reason_).c_str());
  // For kNetwork the layout's own line already shows the sign and the text as one image, so it is
  // left untouched.
  if (reason_ == FailureReason::kNetwork) return;
  // The same sign, font and colour as the layout's line, with this reason's text.
  uikit::CControlUI* line = FindControl(kWarningLine);
  // A layout without the warning line shows no reason text at all.
  if (!line) return;
  line->SetBkImage(kWarningSign);
  line->SetAttribute(L"font", L"4");
  line->SetAttribute(L"textcolor", L"#FFE6EAF0");
  line->SetAttribute(L"align", L"left");
  line->SetAttribute(L"textpadding", L"21,0,0,0");
  line->SetText(FailureText(reason_));
}

void FailedDlg::OnClick(const std::wstring& control_name) {
  if (control_name == L"cancel_btn") {
    Close(kCancel);
  } else if (control_name == L"retry_btn") {
    Close(kRetry);
  } else if (control_name == L"feedback_btn") {
    // The page is opened before the dialog closes, so result 2 always comes after an attempt to
    // open it.
    kx_common::process_helper::open_web_page(kx_common::string_helper::utf8_to_wide(build_settings::kServicePageUrl));
    Close(kFeedback);
  }
}
