#pragma once
// The failure dialog: tells the user why the launcher cannot go on (the
// design's reason is a failed update on the network) and offers retry
// (result 1), cancel (0, also any other way of closing it) and the
// customer-service page (2, after the page was opened). The main window
// creates one per failure and runs it modally. UI thread only.

#include <string>

#include "uikit/button.h"
#include "uikit/window_impl_base.h"
#include "vora_launcher/failure_reason.h"
#include "vora_launcher/wnd/control_registry.h"
#include "vora_launcher/wnd/skin_resource.h"

// The dialog's line for `reason` (wide text).
std::wstring FailureText(FailureReason reason);

class FailedDlg : public uikit::WindowImplBase {
 public:
  // Results of the modal run.
  static constexpr unsigned kCancel = 0;
  static constexpr unsigned kRetry = 1;
  static constexpr unsigned kFeedback = 2;

  explicit FailedDlg(FailureReason reason = FailureReason::kNetwork);
  std::wstring GetWindowClassName() const override { return L"update_failed_wnd"; }
  FailureReason reason() const { return reason_; }

  // The click hook, by control name; public so that tests can press buttons.
  void OnClick(const std::wstring& control_name) override;

 protected:
  std::wstring GetSkinFile() override { return L"layout/FailedDlg.xml"; }
  uikit::ResourceType GetResourceType() const override { return skin_.type; }
  int GetResourceID() const override { return skin_.id; }
  std::wstring GetSkinFolder() override { return skin_.folder; }
  std::wstring GetZIPFileName() const override { return skin_.zip_name; }
  // The layout could not be loaded from the external package: the built-in one.
  int GetDefaultResourceType() override;
  uikit::IDialogBuilderCallback* GetBuilderCallback() override { return &callback_; }
  void InitWindow() override;

 private:
  // Shows the reason's line in place of the layout's network line.
  void ShowReason();

  FailureReason reason_;
  SkinResource skin_;
  CDuiCallback callback_;
  uikit::CButtonUI* cancel_btn_ = nullptr;
  uikit::CButtonUI* retry_btn_ = nullptr;
  uikit::CButtonUI* feedback_btn_ = nullptr;
};
