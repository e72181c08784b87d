#pragma once
// The launch page's animation (layout tag "FrameImage"): one wide image of
// frames side by side, shown a frame at a time by rewriting the "source" of
// the background image description on timer 1003. UI thread only.

#include <string>

#include "uikit/label.h"

class FrameImageUI : public uikit::CLabelUI {
 public:
  static constexpr unsigned kTimerId = 1003;

  std::wstring GetClass() const override;
  uikit::CControlUI* GetInterface(const std::wstring& name) override;

  // Restarts at frame 0. With `autoplay` and frames to show, the timer runs;
  // otherwise the first image stays. Either way the animation counts as playing.
  void Play(bool autoplay);
  // When playing: timers stopped, later timer events swallowed.
  void Stop();
  // Stopped whatever the state.
  void ForceStop();
  bool IsPlaying() const { return playing_; }
  // Centres the control in its window (fixed position, at 96 DPI).
  void CenterInWindow();

  float GetInterval() const { return interval_; }
  int GetCurrentFrame() const { return current_frame_; }
  int GetLastFrame() const { return last_frame_; }
  int GetFrameWidth() const { return frame_width_; }
  int GetFrameHeight() const { return frame_height_; }

  // "interval", "frame", "autoplay", "default_width", "default_height"; the
  // rest as a label.
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void DoEvent(uikit::TEventUI& event) override;

 private:
  float interval_ = 50.0f;
  int current_frame_ = 0;
  int last_frame_ = 0;
  bool stopped_ = false;
  bool playing_ = false;
  int frame_width_ = 0;
  int frame_height_ = 0;
};

// `description` with the value of its last "source" attribute replaced by
// `source`: the text between the first two single quotes after the last
// "source". Empty (no image) when there is no "source" or its value is empty.
std::wstring ReplaceImageSource(const std::wstring& description, const std::wstring& source);
