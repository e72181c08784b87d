/*
 * A button tracks three flags in DoEvent: hot_ follows mouse enter and leave, captured_ records
 * that a press began on it, and pushed_ stays equal to whether a captured pointer is inside. Each
 * change calls Invalidate so that PaintStatusImage redraws the matching image. A release inside
 * after a captured press calls Activate, which sends "click" through the manager.
 */
#include "uikit/button.h"

#include "uikit/paint_manager.h"

namespace uikit {

CButtonUI::CButtonUI() { text_style_ = kTextCenter | kTextVCenter; }

std::wstring CButtonUI::GetClass() const { return L"ButtonUI"; }

CControlUI* CButtonUI::GetInterface(const std::wstring& name) {
  if (name == L"Button") return this;
  return CLabelUI::GetInterface(name);
}

bool CButtonUI::Activate() {
  // A hidden or disabled button returns false and sends nothing.
  if (!visible_ || !enabled_) return false;
  if (manager_) manager_->SendNotify(this, L"click");
  return true;
}

void CButtonUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"normalimage") {
    normal_image_ = value;
  } else if (name == L"hotimage") {
    hot_image_ = value;
  } else if (name == L"pushedimage") {
    pushed_image_ = value;
  } else if (name == L"disabledimage") {
    disabled_image_ = value;
  } else {
    CLabelUI::SetAttribute(name, value);
    return;
  }
  // Only the four image names reach this redraw; other names return after the label has handled
  // them.
  Invalidate();
}

void CButtonUI::DoEvent(TEventUI& event) {
  switch (event.type) {
    case UiEvent::kMouseEnter:
      hot_ = true;
      Invalidate();
      return;
    case UiEvent::kMouseLeave:
      hot_ = false;
      Invalidate();
      return;
    case UiEvent::kButtonDown:
    case UiEvent::kDoubleClick:
      // A press on a disabled button neither captures nor pushes, so its release sends no click.
      if (!enabled_) return;
      captured_ = true;
      pushed_ = true;
      Invalidate();
      return;
    case UiEvent::kMouseMove:
      if (captured_) {
        const bool inside = rect_.Contains(event.mouse);
        if (inside != pushed_) {
          pushed_ = inside;
          Invalidate();
        }
      }
      return;
    case UiEvent::kButtonUp: {
      // A click needs both a press here and a release inside. For example, a press, a drag out and
      // a release outside leave captured_ true but Contains false, so no click is sent.
      const bool click = captured_ && rect_.Contains(event.mouse);
      captured_ = false;
      pushed_ = false;
      Invalidate();
      // Last: the window's answer to the click may destroy this control.
      if (click) Activate();
      return;
    }
    default:
      CLabelUI::DoEvent(event);
  }
}

void CButtonUI::PaintStatusImage(cairo_t* cr) {
  // Each step falls through when its image is empty or fails to draw. A pushed button with no
  // pushed image shows the hot image, then the normal one.
  if (!enabled_ && !disabled_image_.empty() && DrawImage(cr, disabled_image_)) return;
  if (pushed_ && !pushed_image_.empty() && DrawImage(cr, pushed_image_)) return;
  if ((hot_ || pushed_) && !hot_image_.empty() && DrawImage(cr, hot_image_)) return;
  if (!normal_image_.empty()) DrawImage(cr, normal_image_);
}

}  // namespace uikit
