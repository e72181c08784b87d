#pragma once
// The launch page's progress bar (layout tag "LaunchProgress", control
// "launch_progress"): timer 1002, text in "launch_percent_text",
// "55.0%正在下载中...". It runs ten points ahead of the bytes and holds at 99
// until the last byte is in.

#include "vora_launcher/wnd/byte_progress_ui.h"

class LaunchProgressUI : public ByteProgressUI {
 public:
  static constexpr unsigned kTimerId = 1002;

  LaunchProgressUI();
  std::wstring GetClass() const override;
  uikit::CControlUI* GetInterface(const std::wstring& name) override;

 protected:
  // 100 * current / total + 10; above 100 it shows 99.
  float Percent(std::int64_t total, std::int64_t current) const override;
  std::wstring RunningText(float percent) const override;
  std::wstring FinishedText() const override;
};
