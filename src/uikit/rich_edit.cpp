/*
 * Implements the read-only wrapping text area and its vertical scroll bar. The area owns the bar
 * and passes it its manager, position and default "VScrollBar" attributes; UpdateScroll measures
 * the wrapped text and gives the bar its page size and range whenever the text, the area's
 * position or the bar changes. The bar clamps its position to 0..range and, when its owner is a
 * rich edit, calls OnScrolled so the area repaints; PaintText then draws the text shifted up by
 * that position. Wheel turns reach the area directly or forwarded from the bar.
 */
#include "uikit/rich_edit.h"

#include <algorithm>

#include "uikit/paint_manager.h"
#include "uikit/render.h"

namespace uikit {

// --- CScrollBarUI -------------------------------------------------------------------

std::wstring CScrollBarUI::GetClass() const { return L"ScrollBarUI"; }

CControlUI* CScrollBarUI::GetInterface(const std::wstring& name) {
  if (name == L"ScrollBar") return this;
  return CControlUI::GetInterface(name);
}

// Clamps the position into the new range without calling the owner back; for example pos 250 with
// a new range of 200 becomes 200.
void CScrollBarUI::SetScrollRange(int range) {
  range_ = std::max(0, range);
  pos_ = std::clamp(pos_, 0, range_);
  Invalidate();
}

// Returns early when the clamped position is unchanged, so the owner hears only of real moves.
void CScrollBarUI::SetScrollPos(int pos) {
  pos = std::clamp(pos, 0, range_);
  if (pos == pos_) return;
  pos_ = pos;
  // Only an owner that answers to "RichEdit" is notified; any other owner just sees the bar
  // repaint.
  if (auto* edit = owner_ ? static_cast<CRichEditUI*>(owner_->GetInterface(L"RichEdit")) : nullptr) {
    edit->OnScrolled();
  }
  Invalidate();
}

// The thumb's height is the page's share of page + range, at least Scale(16) but never above the
// track, and its top moves over the free track in proportion to pos / range, computed in long long
// to avoid overflow. Example: track 200, page 100, range 300 give a thumb of 50; at pos 150 its
// top is 150 * 150 / 300 = 75 below the rail's top. With nothing to scroll the thumb fills the
// bar.
Rect CScrollBarUI::GetThumbRect() const {
  const int track = rect_.Height();
  if (track <= 0 || range_ <= 0) return rect_;
  const int content = page_ + range_;
  int thumb = content > 0 ? static_cast<int>(static_cast<long long>(track) * page_ / content) : track;
  thumb = std::clamp(thumb, std::min(track, Scale(16)), track);
  const int top = rect_.top + static_cast<int>(static_cast<long long>(track - thumb) * pos_ / range_);
  return {rect_.left, top, rect_.right, top + thumb};
}

void CScrollBarUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"thumbnormalimage") {
    thumb_normal_ = value;
  } else if (name == L"thumbhotimage") {
    thumb_hot_ = value;
  } else if (name == L"thumbpushedimage") {
    thumb_pushed_ = value;
  } else if (name == L"railnormalimage" || name == L"bknormalimage") {
    // bknormalimage is accepted as another name for the rail image.
    rail_ = value;
  } else if (name == L"showbutton1" || name == L"showbutton2" || name == L"hor") {
    // This bar never has arrow buttons and is always vertical.
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

// A press on the thumb starts a drag that remembers the mouse y and the position; a press above or
// below it moves one page toward the press.
void CScrollBarUI::DoEvent(TEventUI& event) {
  switch (event.type) {
    case UiEvent::kButtonDown:
    case UiEvent::kDoubleClick: {
      const Rect thumb = GetThumbRect();
      if (thumb.Contains(event.mouse)) {
        dragging_ = true;
        drag_start_mouse_ = event.mouse.y;
        drag_start_pos_ = pos_;
      } else if (event.mouse.y < thumb.top) {
        SetScrollPos(pos_ - page_);
      } else {
        SetScrollPos(pos_ + page_);
      }
      Invalidate();
      return;
    }
    case UiEvent::kMouseMove:
      if (dragging_) {
        const Rect thumb = GetThumbRect();
        // Mouse travel over the free track maps to position: free 150 and range 300 make 30 pixels
        // down move 60. A thumb that fills the track leaves no free space, and the drag does
        // nothing.
        const int free = rect_.Height() - thumb.Height();
        if (free > 0) {
          SetScrollPos(drag_start_pos_ +
                       static_cast<int>(static_cast<long long>(event.mouse.y - drag_start_mouse_) * range_ / free));
        }
      }
      return;
    case UiEvent::kButtonUp:
      dragging_ = false;
      Invalidate();
      return;
    // Hover is tracked for the whole bar, so the thumb looks hot whenever the mouse is anywhere
    // over the bar.
    case UiEvent::kMouseEnter:
      thumb_hot_state_ = true;
      Invalidate();
      return;
    case UiEvent::kMouseLeave:
      thumb_hot_state_ = false;
      Invalidate();
      return;
    case UiEvent::kScrollWheel:
      // The bar does not scroll on its own here; the owner's DoEvent applies the wheel step.
      if (owner_) owner_->DoEvent(event);
      return;
    default:
      CControlUI::DoEvent(event);
  }
}

// The thumb images are tried in turn, pushed while dragging, hot while hovered, then normal; one
// that fails to draw falls through to the next, and the plain fill is the last resort.
void CScrollBarUI::PaintStatusImage(cairo_t* cr) {
  if (!rail_.empty()) DrawImage(cr, rail_);
  const Rect thumb = GetThumbRect();
  if (dragging_ && !thumb_pushed_.empty() && DrawImage(cr, thumb_pushed_, &thumb)) return;
  if (thumb_hot_state_ && !thumb_hot_.empty() && DrawImage(cr, thumb_hot_, &thumb)) return;
  if (!thumb_normal_.empty() && DrawImage(cr, thumb_normal_, &thumb)) return;
  // A bar without images still shows where the text is.
  render::FillRect(cr, thumb, 0x80FFFFFFu);
}

// --- CRichEditUI --------------------------------------------------------------------

CRichEditUI::CRichEditUI() { text_style_ = kTextLeft | kTextWordBreak; }

CRichEditUI::~CRichEditUI() = default;

std::wstring CRichEditUI::GetClass() const { return L"RichEditUI"; }

CControlUI* CRichEditUI::GetInterface(const std::wstring& name) {
  if (name == L"RichEdit") return this;
  return CLabelUI::GetInterface(name);
}

// Example: L"a\r\nb\rc" becomes L"a\nb\nc"; a CR before an LF is dropped and a lone CR becomes an
// LF.
void CRichEditUI::SetText(const std::wstring& text) {
  // Windows line ends would draw as two breaks.
  std::wstring clean;
  clean.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r') {
      if (i + 1 < text.size() && text[i + 1] == L'\n') continue;
      clean.push_back(L'\n');
    } else {
      clean.push_back(text[i]);
    }
  }
  CLabelUI::SetText(clean);
  // New text is shown from the top, and the range is then measured anew for it.
  if (vscroll_) vscroll_->SetScrollPos(0);
  UpdateScroll();
}

// Without a manager yet, the default "VScrollBar" attributes are applied later, by SetManager on
// first attach. Enabling an existing bar only remeasures; disabling destroys the bar.
void CRichEditUI::EnableScrollBar(bool vertical) {
  if (vertical && !vscroll_) {
    vscroll_ = std::make_unique<CScrollBarUI>();
    vscroll_->SetOwner(this);
    if (manager_) {
      vscroll_->SetManager(manager_, this);
      vscroll_->ApplyAttributeList(manager_->GetDefaultAttributeList(L"VScrollBar"));
    }
  } else if (!vertical) {
    vscroll_.reset();
  }
  UpdateScroll();
}

int CRichEditUI::GetScrollPos() const { return vscroll_ ? vscroll_->GetScrollPos() : 0; }

void CRichEditUI::SetScrollPos(int pos) {
  if (vscroll_) vscroll_->SetScrollPos(pos);
}

void CRichEditUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  // Computed before the base call sets manager_, so the defaults reach a bar that was made before
  // any manager, and only on the first attach.
  const bool first = manager_ == nullptr && manager != nullptr;
  CLabelUI::SetManager(manager, parent);
  if (vscroll_) {
    vscroll_->SetManager(manager, this);
    if (first) vscroll_->ApplyAttributeList(manager->GetDefaultAttributeList(L"VScrollBar"));
  }
}

Rect CRichEditUI::TextRect(bool with_bar) const {
  Rect r{rect_.left + Scale(text_padding_.left), rect_.top + Scale(text_padding_.top),
         rect_.right - Scale(text_padding_.right), rect_.bottom - Scale(text_padding_.bottom)};
  // The width shrinks by the bar's fixed width plus a Scale(4) gap, so wrapped text never runs
  // under the bar.
  if (with_bar && vscroll_) r.right -= vscroll_->GetFixedWidth() + Scale(4);
  return r;
}

void CRichEditUI::UpdateScroll() {
  // Without a manager or with an empty rect nothing can be measured; SetPos calls this again once
  // the area is placed.
  if (!manager_ || rect_.IsEmpty()) return;
  const FontSpec font = manager_->GetFont(font_);
  const Rect view = TextRect(false);
  content_height_ = render::MeasureText(font, Scale(font.size), text_, view.Width()).cy;
  // The text is measured at full width first, and only if it overflows is it measured again at the
  // narrowed width; the bar is kept only if the text still overflows there. content_height_ is
  // updated even when there is no bar.
  bool need_bar = vscroll_ && content_height_ > view.Height();
  if (need_bar) {
    const Rect narrow = TextRect(true);
    content_height_ = render::MeasureText(font, Scale(font.size), text_, narrow.Width()).cy;
    need_bar = content_height_ > narrow.Height();
  }
  if (!vscroll_) return;
  vscroll_->SetVisible(need_bar);
  if (need_bar) {
    // A bar with no fixed width still gets 1 pixel, so its rect is not empty.
    const int w = std::max(1, vscroll_->GetFixedWidth());
    vscroll_->SetPos({rect_.right - w, rect_.top, rect_.right, rect_.bottom});
    const Rect narrow = TextRect(true);
    vscroll_->SetPageSize(narrow.Height());
    // Example: text 500 high in a view 200 high gives page 200 and range 300, so the last position
    // shows the final 200 pixels.
    vscroll_->SetScrollRange(content_height_ - narrow.Height());
  } else {
    // Range 0 also clamps the position back to 0.
    vscroll_->SetScrollRange(0);
  }
}

void CRichEditUI::SetPos(const Rect& rect) {
  CLabelUI::SetPos(rect);
  UpdateScroll();
}

void CRichEditUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"vscrollbar") {
    EnableScrollBar(ParseBool(value));
  } else if (name == L"readonly" || name == L"multiline" || name == L"hscrollbar" ||
             name == L"autohscroll" || name == L"autovscroll" || name == L"rich" || name == L"wantreturn") {
    // The area is always read-only, multi-line and without horizontal scrolling.
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

CControlUI* CRichEditUI::FindControl(const std::function<bool(CControlUI*)>& match) {
  if (match(this)) return this;
  if (vscroll_ && match(vscroll_.get())) return vscroll_.get();
  return nullptr;
}

CControlUI* CRichEditUI::FindControlAt(Point point) {
  if (!visible_ || !rect_.Contains(point)) return nullptr;
  // A visible bar takes the point first, so presses over it reach the bar rather than the text.
  if (vscroll_ && vscroll_->IsVisible() && vscroll_->GetPos().Contains(point)) return vscroll_.get();
  return this;
}

void CRichEditUI::DoEvent(TEventUI& event) {
  // wparam carries +1 for up and -1 for down; a step is three times the scaled font size, so with
  // Scale(font.size) at 12 one notch up subtracts 36. Without a visible bar the wheel goes to the
  // label.
  if (event.type == UiEvent::kScrollWheel && vscroll_ && vscroll_->IsVisible() && manager_) {
    const FontSpec font = manager_->GetFont(font_);
    const int step = Scale(font.size) * 3;
    const int dir = static_cast<int>(static_cast<std::intptr_t>(event.wparam));
    SetScrollPos(GetScrollPos() - dir * step);
    return;
  }
  CLabelUI::DoEvent(event);
}

void CRichEditUI::DoPaint(cairo_t* cr, const Rect& paint) {
  CLabelUI::DoPaint(cr, paint);
  // The bar is painted after the text, so it lies on top.
  if (vscroll_ && vscroll_->IsVisible()) vscroll_->DoPaint(cr, paint);
}

void CRichEditUI::PaintText(cairo_t* cr) {
  if (text_.empty() || !manager_) return;
  const FontSpec font = manager_->GetFont(font_);
  // Narrowed exactly when the bar is visible, which matches the width UpdateScroll measured, so
  // wrapping and range agree.
  const Rect r = TextRect(vscroll_ && vscroll_->IsVisible());
  // Word breaking is forced and vertical centring or bottom alignment removed, because the text is
  // laid from the top and shifted by GetScrollPos.
  render::DrawText(cr, font, Scale(font.size), text_, r, EffectiveTextColor(),
                   (text_style_ | kTextWordBreak) & ~(kTextVCenter | kTextBottom), GetScrollPos());
}

}  // namespace uikit
