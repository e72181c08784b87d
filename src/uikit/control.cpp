/*
 * The base control holds layout and look state, and each setter reports to the manager. Look
 * changes call Invalidate for a redraw, and layout changes call NeedParentUpdate, which calls
 * NeedUpdate. Without a manager both do nothing and Scale returns lengths unchanged, so a detached
 * control works at 96 DPI. Attributes arrive through SetAttribute, one at a time or from a quoted
 * list via ApplyAttributeList. DoPaint runs a fixed sequence of paint hooks that subclasses
 * override.
 */
#include "uikit/control.h"

#include <cwctype>

#include "uikit/paint_manager.h"
#include "uikit/render.h"

namespace uikit {

CControlUI::CControlUI() = default;

CControlUI::~CControlUI() {
  // Detached controls have no manager to tell.
  if (manager_) manager_->ReleaseControl(this);
}

std::wstring CControlUI::GetClass() const { return L"ControlUI"; }

CControlUI* CControlUI::GetInterface(const std::wstring& name) {
  return name == L"Control" ? this : nullptr;
}

void CControlUI::SetText(const std::wstring& text) {
  // Setting the same text causes no redraw.
  if (text_ == text) return;
  text_ = text;
  Invalidate();
}

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  manager_ = manager;
  parent_ = parent;
}

void CControlUI::SetPos(const Rect& rect) {
  rect_ = rect;
  Invalidate();
}

void CControlUI::SetFloat(bool value) {
  float_ = value;
  NeedParentUpdate();
}

void CControlUI::SetFixedXY(Size xy) {
  fixed_xy_ = xy;
  NeedParentUpdate();
}

// Without a manager, lengths pass through unscaled.
int CControlUI::Scale(int length) const { return manager_ ? manager_->ScaleValue(length) : length; }

// Stored at 96 DPI and scaled on every call, so a changed window scale applies without setting the
// lengths again.
int CControlUI::GetFixedWidth() const { return Scale(fixed_size_.cx); }
int CControlUI::GetFixedHeight() const { return Scale(fixed_size_.cy); }

void CControlUI::SetFixedWidth(int width) {
  // A negative value is clamped to 0, which the layouts treat as "not fixed".
  fixed_size_.cx = width < 0 ? 0 : width;
  NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int height) {
  fixed_size_.cy = height < 0 ? 0 : height;
  NeedParentUpdate();
}

void CControlUI::SetVisible(bool visible) {
  // Setting the same visibility requests no new layout.
  if (visible_ == visible) return;
  visible_ = visible;
  NeedParentUpdate();
}

void CControlUI::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Invalidate();
}

void CControlUI::SetBkColor(Color color) {
  bk_color_ = color;
  Invalidate();
}

void CControlUI::SetBkImage(const std::wstring& description) {
  if (bk_image_ == description) return;
  bk_image_ = description;
  Invalidate();
}

void CControlUI::SetTextColor(Color color) {
  text_color_ = color;
  Invalidate();
}

void CControlUI::SetFont(int id) {
  font_ = id;
  Invalidate();
}

void CControlUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"name") {
    SetName(value);
  } else if (name == L"pos") {
    Rect r;
    ParseRect(value, r);
    // For a rectangle parsed as left 10, top 20, right 110, bottom 50, the offset becomes (10, 20)
    // and the size 100 by 30. Sizes are clamped at 0, and the float flag is left unchanged.
    fixed_xy_ = {r.left, r.top};
    fixed_size_ = {std::max(0, r.right - r.left), std::max(0, r.bottom - r.top)};
    NeedParentUpdate();
  } else if (name == L"float") {
    SetFloat(ParseBool(value));
  } else if (name == L"width") {
    SetFixedWidth(std::wcstol(value.c_str(), nullptr, 10));
  } else if (name == L"height") {
    SetFixedHeight(std::wcstol(value.c_str(), nullptr, 10));
  } else if (name == L"text") {
    SetText(value);
  } else if (name == L"bkcolor") {
    Color c = 0;
    // The colour is set only when parsing succeeds. Border colour, border size, disabled text
    // colour and the mouse flag below are stored without a redraw.
    if (ParseColor(value, c)) SetBkColor(c);
  } else if (name == L"bordercolor") {
    ParseColor(value, border_color_);
  } else if (name == L"bordersize") {
    border_size_ = std::max(0, static_cast<int>(std::wcstol(value.c_str(), nullptr, 10)));
  } else if (name == L"bkimage") {
    SetBkImage(value);
  } else if (name == L"textcolor") {
    Color c = 0;
    if (ParseColor(value, c)) SetTextColor(c);
  } else if (name == L"disabledtextcolor") {
    ParseColor(value, disabled_text_color_);
  } else if (name == L"font") {
    SetFont(static_cast<int>(std::wcstol(value.c_str(), nullptr, 10)));
  } else if (name == L"visible") {
    SetVisible(ParseBool(value));
  } else if (name == L"enabled") {
    SetEnabled(ParseBool(value));
  } else if (name == L"mouse") {
    mouse_enabled_ = ParseBool(value);
  }
}

// Parses name="value" pairs; either quote may be used, and a value runs to the next matching
// quote. Parsing stops at the first malformed pair, keeping the pairs before it. For example,
// a="1" b='x y' calls SetAttribute twice, with "1" and then "x y". Because the call is virtual,
// subclass attribute names work too.
void CControlUI::ApplyAttributeList(const std::wstring& list) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && std::iswspace(list[i])) ++i;
    const std::size_t eq = list.find(L'=', i);
    if (eq == std::wstring::npos) break;
    std::wstring key = list.substr(i, eq - i);
    while (!key.empty() && std::iswspace(key.back())) key.pop_back();
    std::size_t q = eq + 1;
    while (q < list.size() && std::iswspace(list[q])) ++q;
    if (q >= list.size() || (list[q] != L'"' && list[q] != L'\'')) break;
    const wchar_t quote = list[q];
    const std::size_t end = list.find(quote, q + 1);
    if (end == std::wstring::npos) break;
    SetAttribute(key, list.substr(q + 1, end - q - 1));
    i = end + 1;
  }
}

void CControlUI::Invalidate() {
  if (manager_) manager_->Invalidate();
}

void CControlUI::NeedUpdate() {
  if (manager_) manager_->NeedUpdate();
}

// Asks the manager for the same update as NeedUpdate.
void CControlUI::NeedParentUpdate() { NeedUpdate(); }

CControlUI* CControlUI::FindControl(const std::function<bool(CControlUI*)>& match) {
  return match(this) ? this : nullptr;
}

CControlUI* CControlUI::FindControlAt(Point point) {
  // A hidden or mouse-disabled control, or a point outside its rectangle, gives null.
  if (!visible_ || !mouse_enabled_ || !rect_.Contains(point)) return nullptr;
  return this;
}

bool CControlUI::Activate() { return false; }

void CControlUI::DoEvent(TEventUI& event) {
  // Wheel turns reach the nearest scrollable ancestor.
  if (event.type == UiEvent::kScrollWheel && parent_) parent_->DoEvent(event);
}

void CControlUI::DoPaint(cairo_t* cr, const Rect& paint) {
  // The border is painted last, so it lies over the background, the images and the text.
  if (rect_.Intersect(paint).IsEmpty()) return;
  PaintBkColor(cr);
  PaintBkImage(cr);
  PaintStatusImage(cr);
  PaintText(cr);
  PaintBorder(cr);
}

void CControlUI::PaintBkColor(cairo_t* cr) { render::FillRect(cr, rect_, bk_color_); }

void CControlUI::PaintBkImage(cairo_t* cr) {
  if (!bk_image_.empty()) DrawImage(cr, bk_image_);
}

void CControlUI::PaintStatusImage(cairo_t*) {}
void CControlUI::PaintText(cairo_t*) {}

void CControlUI::PaintBorder(cairo_t* cr) {
  // Border width is kept at 96 DPI and scaled when drawn.
  render::DrawBorder(cr, rect_, border_color_, Scale(border_size_));
}

bool CControlUI::DrawImage(cairo_t* cr, const std::wstring& description, const Rect* rect) {
  // False without a manager, for a description that fails to parse, or for an image the manager
  // cannot give. Callers such as the button then fall back to another image.
  if (!manager_) return false;
  ImageDescription d;
  if (!ParseImageDescription(description, d)) return false;
  auto image = manager_->GetImage(d.file);
  if (!image) return false;
  const Rect base = rect ? *rect : rect_;
  Rect dest = base;
  // Dest offsets are scaled and measured from the base's top-left corner. At a scale that doubles
  // lengths, a base left of 100 with a dest left of 4 gives 108.
  if (d.has_dest) {
    dest = {base.left + Scale(d.dest.left), base.top + Scale(d.dest.top), base.left + Scale(d.dest.right),
            base.top + Scale(d.dest.bottom)};
  }
  // The source is in image pixels and is not scaled; without one the whole image is used.
  const Rect source = d.has_source ? d.source : Rect{0, 0, image->Width(), image->Height()};
  render::DrawImage(cr, *image, dest, source, d.corner, manager_->GetScale(), d.fade);
  return true;
}

}  // namespace uikit
