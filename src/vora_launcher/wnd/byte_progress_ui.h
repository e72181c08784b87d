#pragma once
// What the update page's and the launch page's progress bars share: the
// update worker stores byte counts (any thread, no lock), and a 50 ms timer
// on the UI thread turns them into the bar's value and a percentage text in a
// bound text control. The two bars differ in timer id, text control, the
// shown percentage and the texts (UpdateProgressUI, LaunchProgressUI).

#include <atomic>
#include <cstdint>
#include <string>

#include "uikit/progress.h"

class ByteProgressUI : public uikit::CProgressUI {
 public:
  // Finds the bound text control by name in the window. UI thread.
  void BindText();
  // Counts and value 0, then the timer every 50 ms. UI thread.
  void Start();
  // Stores the counts; the next timer tick shows them. Any thread.
  void SetProgress(std::int64_t total, std::int64_t current);
  // Counts 0, timers stopped, the finished state shown. UI thread.
  void Finish();
  // Timers stopped, counts and value 0; the text keeps its last content. UI thread.
  void Stop();

  std::int64_t GetTotal() const { return total_.load(std::memory_order_relaxed); }
  std::int64_t GetCurrent() const { return current_.load(std::memory_order_relaxed); }
  uikit::CControlUI* GetTextControl() const { return text_control_; }
  unsigned GetTimerId() const { return timer_id_; }

  void DoEvent(uikit::TEventUI& event) override;

  static constexpr unsigned kTimerIntervalMs = 50;

 protected:
  ByteProgressUI(unsigned timer_id, const wchar_t* text_control_name);
  // The shown percentage for counts with total > 0.
  virtual float Percent(std::int64_t total, std::int64_t current) const = 0;
  virtual std::wstring RunningText(float percent) const = 0;
  virtual std::wstring FinishedText() const = 0;

 private:
  void ShowFinished();

  // Written by the update worker, read by the timer: a torn pair is
  // impossible per count, a stale pair only changes one drawn percentage.
  std::atomic<std::int64_t> total_{0};
  std::atomic<std::int64_t> current_{0};
  uikit::CControlUI* text_control_ = nullptr;
  const unsigned timer_id_;
  const wchar_t* const text_control_name_;
};
