#pragma once
// The update page's progress bar (layout tag "UpdateProgress", control
// "dl_progress"): timer 1001, text in "percent_text", "正在更新中...55.0%".

#include "vora_launcher/wnd/byte_progress_ui.h"

class UpdateProgressUI : public ByteProgressUI {
 public:
  static constexpr unsigned kTimerId = 1001;

  UpdateProgressUI();
  std::wstring GetClass() const override;
  uikit::CControlUI* GetInterface(const std::wstring& name) override;

 protected:
  // 100 * current / total, in single precision.
  float Percent(std::int64_t total, std::int64_t current) const override;
  std::wstring RunningText(float percent) const override;
  std::wstring FinishedText() const override;
};
