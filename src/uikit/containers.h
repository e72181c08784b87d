#pragma once
// Controls that hold controls: the plain container (children fill it, floats
// sit at their fixed place), the vertical and horizontal layouts (children
// stacked, fixed lengths first, the rest shared) and the tab layout (one
// child shown at a time). A container owns and deletes its children. UI thread.

#include <vector>

#include "uikit/control.h"

namespace uikit {

class CContainerUI : public CControlUI {
 public:
  ~CContainerUI() override;

  std::wstring GetClass() const override;
  CControlUI* GetInterface(const std::wstring& name) override;

  // Takes ownership. False for a null control.
  bool Add(CControlUI* control);
  int GetCount() const { return static_cast<int>(items_.size()); }
  CControlUI* GetItemAt(int index) const;
  int GetItemIndex(CControlUI* control) const;

  void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
  void DoInit() override;
  void SetPos(const Rect& rect) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  CControlUI* FindControl(const std::function<bool(CControlUI*)>& match) override;
  CControlUI* FindControlAt(Point point) override;
  void DoPaint(cairo_t* cr, const Rect& paint) override;

 protected:
  // The area children are laid out in: the rectangle less the inset.
  Rect ClientRect() const;
  // Places a floating child at its fixed offset from this container.
  void SetFloatPos(CControlUI* child);

  std::vector<CControlUI*> items_;
  Rect inset_;  // at 96 DPI
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  std::wstring GetClass() const override;
  CControlUI* GetInterface(const std::wstring& name) override;
  void SetPos(const Rect& rect) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  std::wstring GetClass() const override;
  CControlUI* GetInterface(const std::wstring& name) override;
  void SetPos(const Rect& rect) override;
};

class CTabLayoutUI : public CContainerUI {
 public:
  std::wstring GetClass() const override;
  CControlUI* GetInterface(const std::wstring& name) override;

  int GetCurSel() const { return selected_; }
  // Shows child `index` only; false for an index out of range. Tells the
  // window ("tabselect") when the page changes.
  bool SelectItem(int index);

  void DoInit() override;
  void SetPos(const Rect& rect) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

 private:
  void ApplySelection();
  int selected_ = 0;
};

}  // namespace uikit
