/*
 * Adapts ByteProgressUI to the update page by supplying its timer, its text control, the plain
 * byte percentage and its texts. It also registers the "UpdateProgress" tag so that layouts can
 * create the control.
 */
#include "vora_launcher/wnd/update_progress_ui.h"

#include "kx_common/other/string_helper.h"
#include "vora_launcher/wnd/control_registry.h"

// Enters the tag at static initialisation; the callback names the flag.
extern const bool g_update_progress_registered = RegisterControl<UpdateProgressUI>(L"UpdateProgress");

UpdateProgressUI::UpdateProgressUI() : ByteProgressUI(kTimerId, L"percent_text") {}

std::wstring UpdateProgressUI::GetClass() const { return L"UpdateProgressUI"; }

uikit::CControlUI* UpdateProgressUI::GetInterface(const std::wstring& name) {
  if (name == L"UpdateProgress") return this;
  return uikit::CProgressUI::GetInterface(name);
}

// Both counts become floats before dividing, so very large byte counts are rounded first. Worked
// numbers: 512 of 2048 gives 25.0.
float UpdateProgressUI::Percent(std::int64_t total, std::int64_t current) const {
  return 100.0f * static_cast<float>(current) / static_cast<float>(total);
}

// One decimal, then a literal percent sign.
std::wstring UpdateProgressUI::RunningText(float percent) const {
  return kx_common::string_helper::format_text(L"正在更新中...%.1f%%", static_cast<double>(percent));
}

std::wstring UpdateProgressUI::FinishedText() const { return L"正在更新中...100%"; }
