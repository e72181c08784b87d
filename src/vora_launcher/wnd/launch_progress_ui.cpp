/*
 * Adapts ByteProgressUI to the launch page by supplying its timer, its text control, a percentage
 * that runs ahead of the bytes, and its two texts. It also registers the "LaunchProgress" tag so
 * that layouts can create the control.
 */
#include "vora_launcher/wnd/launch_progress_ui.h"

#include "kx_common/other/string_helper.h"
#include "vora_launcher/wnd/control_registry.h"

// Enters the tag at static initialisation; the callback names the flag.
extern const bool g_launch_progress_registered = RegisterControl<LaunchProgressUI>(L"LaunchProgress");

// ByteProgressUI receives this control's timer id and the name of the text control it writes into.
LaunchProgressUI::LaunchProgressUI() : ByteProgressUI(kTimerId, L"launch_percent_text") {}

std::wstring LaunchProgressUI::GetClass() const { return L"LaunchProgressUI"; }

uikit::CControlUI* LaunchProgressUI::GetInterface(const std::wstring& name) {
  if (name == L"LaunchProgress") return this;
  return uikit::CProgressUI::GetInterface(name);
}

// Worked numbers: 45 of 100 bytes gives 55.0, and 95 of 100 gives 105, which shows as 99.
float LaunchProgressUI::Percent(std::int64_t total, std::int64_t current) const {
  float p = 100.0f * static_cast<float>(current) / static_cast<float>(total) + 10.0f;
  if (p > 100.0f) p = 99.0f;
  return p;
}

// The format puts one decimal and then a literal percent sign, so 55.0 prints as "55.0%".
std::wstring LaunchProgressUI::RunningText(float percent) const {
  return kx_common::string_helper::format_text(L"%.1f%%正在下载中...", static_cast<double>(percent));
}

std::wstring LaunchProgressUI::FinishedText() const { return L"100%正在下载中..."; }
