/*
 * Start, SetProgress and the timer tick in DoEvent work as one loop. The worker only stores
 * counts. Each tick reads both counts and draws either the running state or the finished state.
 * Finish or Stop ends the loop by killing the timer. BindText must run before any text appears,
 * because text_control_ stays null until then.
 */
#include "vora_launcher/wnd/byte_progress_ui.h"

#include "uikit/paint_manager.h"

ByteProgressUI::ByteProgressUI(unsigned timer_id, const wchar_t* text_control_name)
    : timer_id_(timer_id), text_control_name_(text_control_name) {}

void ByteProgressUI::BindText() {
  // Before the control has a manager, no text control is bound and every text update is skipped.
  text_control_ = manager_ ? manager_->FindControl(text_control_name_) : nullptr;
}

void ByteProgressUI::Start() {
  total_ = 0;
  current_ = 0;
  SetValue(0);
  if (manager_) manager_->SetTimer(this, timer_id_, kTimerIntervalMs);
}

void ByteProgressUI::SetProgress(std::int64_t total, std::int64_t current) {
  total_.store(total, std::memory_order_relaxed);
  current_.store(current, std::memory_order_relaxed);
}

void ByteProgressUI::Finish() {
  total_ = 0;
  current_ = 0;
  if (manager_) manager_->KillTimer(this);
  ShowFinished();
}

void ByteProgressUI::Stop() {
  if (manager_) manager_->KillTimer(this);
  total_ = 0;
  current_ = 0;
  SetValue(0);
}

void ByteProgressUI::ShowFinished() {
  SetValue(100);
  if (text_control_) text_control_->SetText(FinishedText());
}

void ByteProgressUI::DoEvent(uikit::TEventUI& event) {
  if (event.type == uikit::UiEvent::kTimer && event.wparam == timer_id_) {
    const std::int64_t total = total_.load(std::memory_order_relaxed);
    const std::int64_t current = current_.load(std::memory_order_relaxed);
    // A current at or past the total counts as done. With total 500 and current 500 the bar shows
    // 100 and the finished text. Current is clamped to total, so later ticks show the same state.
    if (current >= total && total > 0) {
      current_.store(total, std::memory_order_relaxed);
      ShowFinished();
    } else if (total > 0) {
      const float p = Percent(total, current);
      SetValue(static_cast<int>(p));
      if (text_control_) text_control_->SetText(RunningText(p));
    }
    // Without a total yet nothing changes.
  }
  // The base class still gets every event, the timer tick included.
  uikit::CProgressUI::DoEvent(event);
}
