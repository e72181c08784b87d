/*
 * FrameImageUI plays an animation from one horizontal strip image. Layout attributes set the
 * interval, the last frame and the frame size, and Play arms a timer. Each tick moves the
 * background's source rectangle one frame width to the right up to the last frame, then starts
 * again at frame 0. ReplaceImageSource rewrites only the quoted source value of the background
 * description. stopped_ lets ticks that arrive after a stop be ignored, while playing_ makes Stop
 * do nothing on an animation that is not running.
 */
#include "vora_launcher/wnd/frame_image_ui.h"

#include <cwchar>

#include "kx_common/other/string_helper.h"
#include "uikit/paint_manager.h"
#include "uikit/window.h"
#include "vora_launcher/wnd/control_registry.h"

// Enters the tag at static initialisation; the callback names the flag.
extern const bool g_frame_image_registered = RegisterControl<FrameImageUI>(L"FrameImage");

// Works on the last "source" in the description. For "file='a.png' source='0,0,18,18'" and source
// 18,0,36,18 it returns "file='a.png' source='18,0,36,18'". A missing key, a missing quote or an
// empty value gives an empty string.
std::wstring ReplaceImageSource(const std::wstring& description, const std::wstring& source) {
  const std::size_t key = description.rfind(L"source");
  if (key == std::wstring::npos) return {};
  const std::size_t open = description.find(L'\'', key);
  if (open == std::wstring::npos) return {};
  const std::size_t close = description.find(L'\'', open + 1);
  if (close == std::wstring::npos || close == open + 1) return {};
  return description.substr(0, open + 1) + source + description.substr(close);
}

std::wstring FrameImageUI::GetClass() const { return L"FrameImageUI"; }

uikit::CControlUI* FrameImageUI::GetInterface(const std::wstring& name) {
  if (name == L"FrameImage") return this;
  return uikit::CLabelUI::GetInterface(name);
}

void FrameImageUI::Play(bool autoplay) {
  current_frame_ = 0;
  stopped_ = false;
  // The frame size falls back to the control's fixed size when default_width or default_height was
  // not given.
  if (frame_height_ == 0) frame_height_ = GetFixedHeight();
  if (frame_width_ == 0) frame_width_ = GetFixedWidth();
  if (manager_) {
    // The timer runs only for autoplay with at least one frame after frame 0; otherwise any
    // running timer is killed.
    if (autoplay && last_frame_ > 0) {
      manager_->SetTimer(this, kTimerId, static_cast<unsigned>(interval_));
    } else {
      manager_->KillTimer(this);
    }
  }
  playing_ = true;
}

void FrameImageUI::Stop() {
  // Unlike ForceStop, Stop on an animation that is not playing changes nothing, stopped_ included.
  if (!playing_) return;
  if (manager_) manager_->KillTimer(this);
  stopped_ = true;
  playing_ = false;
}

void FrameImageUI::ForceStop() {
  stopped_ = true;
  playing_ = false;
  if (manager_) manager_->KillTimer(this);
}

void FrameImageUI::CenterInWindow() {
  if (!manager_ || !manager_->GetPaintWindow()) return;
  const uikit::Rect window = manager_->GetPaintWindow()->GetWindowRect();
  // Centers in window pixels, then divides by the scale when it is above 100. A window 800 wide, a
  // control 200 wide and scale 150 give x = 300 / 1.5 = 200.
  int x = window.Width() / 2 - GetFixedWidth() / 2;
  int y = window.Height() / 2 - GetFixedHeight() / 2;
  const int scale = manager_->GetScale();
  if (scale > 100) {
    const float factor = static_cast<float>(scale) / 100.0f;
    x = static_cast<int>(static_cast<float>(x) / factor);
    y = static_cast<int>(static_cast<float>(y) / factor);
  }
  SetFixedXY({x, y});
}

void FrameImageUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"interval") {
    interval_ = std::wcstof(value.c_str(), nullptr);
  } else if (name == L"frame") {
    const int frame = static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
    // A zero, negative or non-numeric frame count is ignored, and the previous last frame is kept.
    if (frame > 0) last_frame_ = frame;
  } else if (name == L"autoplay") {
    // autoplay plays at parse time with the interval and frame count read so far, so the order of
    // attributes in the layout matters.
    Play(value == L"true");
  } else if (name == L"default_width") {
    frame_width_ = static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
  } else if (name == L"default_height") {
    frame_height_ = static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
  } else {
    uikit::CLabelUI::SetAttribute(name, value);
  }
}

void FrameImageUI::DoEvent(uikit::TEventUI& event) {
  if (event.type == uikit::UiEvent::kTimer && event.wparam == kTimerId) {
    // A tick already on its way when the animation stopped ends here.
    if (stopped_) return;
    // Frames run from 0 to last_frame_ inclusive. The tick after the last frame resets to 0
    // without drawing, so frame 0 reappears one tick later.
    if (current_frame_ > last_frame_) {
      current_frame_ = 0;
    } else {
      if (GetFixedWidth() != 0) {
        // Frame n is the strip's n-th cell. Width 60, height 40 and frame 2 give source
        // 120,0,180,40.
        const int x0 = current_frame_ * frame_width_;
        const std::wstring source =
            kx_common::string_helper::format_text(L"%d,%d,%d,%d", x0, 0, x0 + frame_width_, frame_height_);
        SetBkImage(ReplaceImageSource(GetBkImage(), source));
      }
      ++current_frame_;
    }
  }
  uikit::CLabelUI::DoEvent(event);
}
