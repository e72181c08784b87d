/*
 * Containers own their children as raw pointers in items_, delete them on destruction and pass
 * their manager down whenever they are attached. Layout runs through SetPos: each class stores its
 * own rectangle, takes ClientRect by removing the scaled inset, then places each visible child at
 * its floating offset or in a slot. The stacked layouts take slot lengths from StackLengths. Hit
 * testing walks children last to first while painting walks them first to last, so the child drawn
 * on top wins the pointer. The tab layout keeps only the child at selected_ visible.
 */
#include "uikit/containers.h"

#include <algorithm>

#include "uikit/paint_manager.h"

namespace uikit {

// --- CContainerUI ----------------------------------------------------------------

CContainerUI::~CContainerUI() {
  // Each child's own destructor reports it to its manager, if it has one.
  for (CControlUI* c : items_) delete c;
}

std::wstring CContainerUI::GetClass() const { return L"ContainerUI"; }

CControlUI* CContainerUI::GetInterface(const std::wstring& name) {
  if (name == L"Container") return this;
  return CControlUI::GetInterface(name);
}

bool CContainerUI::Add(CControlUI* control) {
  if (!control) return false;
  items_.push_back(control);
  // A child added before this container is attached gets its manager later, through SetManager.
  if (manager_) control->SetManager(manager_, this);
  NeedUpdate();
  return true;
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  // An out-of-range index, including any index on an empty container, gives null.
  if (index < 0 || index >= GetCount()) return nullptr;
  return items_[static_cast<std::size_t>(index)];
}

int CContainerUI::GetItemIndex(CControlUI* control) const {
  auto it = std::find(items_.begin(), items_.end(), control);
  // Compares pointers and gives the first match, or -1 for a control that is not a direct child.
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  CControlUI::SetManager(manager, parent);
  // Children get this container as parent, so the whole subtree shares one manager.
  for (CControlUI* c : items_) c->SetManager(manager, this);
}

void CContainerUI::DoInit() {
  for (CControlUI* c : items_) c->DoInit();
}

Rect CContainerUI::ClientRect() const {
  // Each side of the inset is kept at 96 DPI and scaled here. At a scale that doubles lengths, a
  // left inset of 4 moves the left edge by 8.
  return {rect_.left + Scale(inset_.left), rect_.top + Scale(inset_.top), rect_.right - Scale(inset_.right),
          rect_.bottom - Scale(inset_.bottom)};
}

void CContainerUI::SetFloatPos(CControlUI* child) {
  const Size xy = child->GetFixedXY();
  // The offset is taken from the container's own rectangle, not the client rectangle, so the inset
  // does not move floating children.
  const int x = rect_.left + Scale(xy.cx);
  const int y = rect_.top + Scale(xy.cy);
  // GetFixedWidth is already scaled, and zero stretches the child to this container's edge. For
  // example, with the rectangle running from 0 to 200, an offset of 50 at scale 1 and no fixed
  // width, x is 50 and w is 150.
  const int w = child->GetFixedWidth() > 0 ? child->GetFixedWidth() : rect_.right - x;
  const int h = child->GetFixedHeight() > 0 ? child->GetFixedHeight() : rect_.bottom - y;
  child->SetPos({x, y, x + w, y + h});
}

void CContainerUI::SetPos(const Rect& rect) {
  CControlUI::SetPos(rect);
  const Rect client = ClientRect();
  for (CControlUI* c : items_) {
    // Hidden children keep their old rectangle. Every non-floating child gets the same full client
    // rectangle, so they overlap.
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(c);
    } else {
      c->SetPos(client);
    }
  }
}

void CContainerUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"inset") {
    ParseRect(value, inset_);
    NeedUpdate();
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

CControlUI* CContainerUI::FindControl(const std::function<bool(CControlUI*)>& match) {
  // Preorder: the container is tested before its children.
  if (match(this)) return this;
  for (CControlUI* c : items_) {
    if (CControlUI* found = c->FindControl(match)) return found;
  }
  return nullptr;
}

CControlUI* CContainerUI::FindControlAt(Point point) {
  if (!visible_ || !rect_.Contains(point)) return nullptr;
  // Reverse order matches painting order, so the child painted last, which lies on top, is found
  // first.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (CControlUI* found = (*it)->FindControlAt(point)) return found;
  }
  // When no child is hit the container answers for itself only if mouse-enabled; a mouse-disabled
  // container still passes hits to its children.
  return mouse_enabled_ ? this : nullptr;
}

void CContainerUI::DoPaint(cairo_t* cr, const Rect& paint) {
  const Rect area = rect_.Intersect(paint);
  if (area.IsEmpty()) return;
  // The container's own background and border are painted first. Its children are then clipped to
  // the visible area, and cairo_restore removes the clip again.
  CControlUI::DoPaint(cr, paint);
  cairo_save(cr);
  cairo_rectangle(cr, area.left, area.top, area.Width(), area.Height());
  cairo_clip(cr);
  for (CControlUI* c : items_) {
    if (c->IsVisible()) c->DoPaint(cr, area);
  }
  cairo_restore(cr);
}

// --- stacked layouts ---------------------------------------------------------------

namespace {

// Shares `space` between the stacked children: fixed lengths first, the rest
// in equal parts. Gives the length of each child, in order.
std::vector<int> StackLengths(const std::vector<CControlUI*>& items, int space, bool vertical) {
  // Hidden and floating children keep a length of 0.
  std::vector<int> lengths(items.size(), 0);
  int fixed_total = 0;
  int flexible = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    CControlUI* c = items[i];
    if (!c->IsVisible() || c->IsFloat()) continue;
    const int fixed = vertical ? c->GetFixedHeight() : c->GetFixedWidth();
    if (fixed > 0) {
      lengths[i] = fixed;
      fixed_total += fixed;
    } else {
      ++flexible;
    }
  }
  // A negative remainder is clamped to 0, and fixed lengths are never shrunk. For example, space
  // 300 with fixed 100 and two flexible children gives 100 each. Space 301 also gives 100 each,
  // because the division drops the extra pixel.
  const int share = flexible > 0 ? std::max(0, space - fixed_total) / flexible : 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    CControlUI* c = items[i];
    if (!c->IsVisible() || c->IsFloat()) continue;
    if (lengths[i] == 0) lengths[i] = share;
  }
  return lengths;
}

}  // namespace

std::wstring CVerticalLayoutUI::GetClass() const { return L"VerticalLayoutUI"; }

CControlUI* CVerticalLayoutUI::GetInterface(const std::wstring& name) {
  if (name == L"VerticalLayout") return this;
  return CContainerUI::GetInterface(name);
}

void CVerticalLayoutUI::SetPos(const Rect& rect) {
  // Calls the base CControlUI::SetPos rather than CContainerUI's, so children are placed only
  // once, by the loop below.
  CControlUI::SetPos(rect);
  const Rect client = ClientRect();
  const std::vector<int> lengths = StackLengths(items_, client.Height(), true);
  int y = client.top;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    CControlUI* c = items_[i];
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(c);
      continue;
    }
    // A fixed width is capped at the client width; without one the child spans the whole width.
    const int w = c->GetFixedWidth() > 0 ? std::min(c->GetFixedWidth(), client.Width()) : client.Width();
    c->SetPos({client.left, y, client.left + w, y + lengths[i]});
    // Only stacked children advance y; floating ones take no space in the stack.
    y += lengths[i];
  }
}

std::wstring CHorizontalLayoutUI::GetClass() const { return L"HorizontalLayoutUI"; }

CControlUI* CHorizontalLayoutUI::GetInterface(const std::wstring& name) {
  if (name == L"HorizontalLayout") return this;
  return CContainerUI::GetInterface(name);
}

void CHorizontalLayoutUI::SetPos(const Rect& rect) {
  CControlUI::SetPos(rect);
  const Rect client = ClientRect();
  // Same stacking as the vertical layout, with widths shared along x and heights capped at the
  // client height.
  const std::vector<int> lengths = StackLengths(items_, client.Width(), false);
  int x = client.left;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    CControlUI* c = items_[i];
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(c);
      continue;
    }
    const int h = c->GetFixedHeight() > 0 ? std::min(c->GetFixedHeight(), client.Height()) : client.Height();
    c->SetPos({x, client.top, x + lengths[i], client.top + h});
    x += lengths[i];
  }
}

// --- CTabLayoutUI -----------------------------------------------------------------

std::wstring CTabLayoutUI::GetClass() const { return L"TabLayoutUI"; }

CControlUI* CTabLayoutUI::GetInterface(const std::wstring& name) {
  if (name == L"TabLayout") return this;
  return CContainerUI::GetInterface(name);
}

void CTabLayoutUI::ApplySelection() {
  // Every other child is hidden. SetVisible asks for a new layout only when visibility actually
  // changes.
  for (int i = 0; i < GetCount(); ++i) items_[static_cast<std::size_t>(i)]->SetVisible(i == selected_);
}

void CTabLayoutUI::DoInit() {
  // Visibility is settled before the children's DoInit, so pages start with their final
  // visibility.
  ApplySelection();
  CContainerUI::DoInit();
}

bool CTabLayoutUI::SelectItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  const bool changed = index != selected_;
  selected_ = index;
  ApplySelection();
  // SetPos skips hidden children, so this layout pass is what gives the newly shown page its
  // rectangle.
  SetPos(rect_);
  Invalidate();
  if (manager_) {
    // Every selection marks a page worth recording, even a repeated one: the
    // window may have been resized for it.
    manager_->RequestSnapshot("page" + std::to_string(index));
    // "tabselect" carries the new index in wparam and is sent only when the index changed.
    if (changed) manager_->SendNotify(this, L"tabselect", static_cast<WPARAM>(index), 0);
  }
  return true;
}

void CTabLayoutUI::SetPos(const Rect& rect) {
  CControlUI::SetPos(rect);
  const Rect client = ClientRect();
  for (CControlUI* c : items_) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(c);
    } else {
      c->SetPos(client);
    }
  }
}

void CTabLayoutUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"selectedid") {
    // wcstol gives 0 for text that is not a number, and negative values are clamped to 0.
    selected_ = std::max(0, static_cast<int>(std::wcstol(value.c_str(), nullptr, 10)));
    ApplySelection();
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

}  // namespace uikit
