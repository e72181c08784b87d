#pragma once
// A read-only text area that wraps its text and scrolls it vertically, with
// a vertical scroll bar shown when the text is taller than the area. The bar
// has no arrow buttons: a thumb (normal, hot and pushed images) over an
// optional rail; it is dragged, or the rail is pressed to move a page, or the
// wheel turned over the text. UI thread.

#include <memory>

#include "uikit/label.h"

namespace uikit {

class CScrollBarUI : public CControlUI {
 public:
  std::wstring GetClass() const override;
  CControlUI* GetInterface(const std::wstring& name) override;
  bool IsInteractive() const override { return true; }

  // The scrolled control; wheel turns over the bar go to it.
  void SetOwner(CControlUI* owner) { owner_ = owner; }
  int GetScrollRange() const { return range_; }
  void SetScrollRange(int range);
  int GetScrollPos() const { return pos_; }
  void SetScrollPos(int pos);
  // The viewed extent, which sets the thumb's share of the rail.
  void SetPageSize(int page) { page_ = page; }
  Rect GetThumbRect() const;

  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void DoEvent(TEventUI& event) override;
  void PaintStatusImage(cairo_t* cr) override;

 private:
  CControlUI* owner_ = nullptr;
  int range_ = 0;
  int pos_ = 0;
  int page_ = 0;
  std::wstring thumb_normal_;
  std::wstring thumb_hot_;
  std::wstring thumb_pushed_;
  std::wstring rail_;
  bool thumb_hot_state_ = false;
  bool dragging_ = false;
  int drag_start_mouse_ = 0;
  int drag_start_pos_ = 0;
};

class CRichEditUI : public CLabelUI {
 public:
  CRichEditUI();
  ~CRichEditUI() override;
  std::wstring GetClass() const override;
  CControlUI* GetInterface(const std::wstring& name) override;

  void SetText(const std::wstring& text) override;
  // The vertical scroll bar, or none when the layout asked for none.
  CScrollBarUI* GetVerticalScrollBar() const { return vscroll_.get(); }
  void EnableScrollBar(bool vertical);
  int GetScrollPos() const;
  void SetScrollPos(int pos);
  // Called by the scroll bar when it moved.
  void OnScrolled() { Invalidate(); }

  void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
  void SetPos(const Rect& rect) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  CControlUI* FindControl(const std::function<bool(CControlUI*)>& match) override;
  CControlUI* FindControlAt(Point point) override;
  void DoEvent(TEventUI& event) override;
  void DoPaint(cairo_t* cr, const Rect& paint) override;
  void PaintText(cairo_t* cr) override;

 private:
  Rect TextRect(bool with_bar) const;
  void UpdateScroll();

  std::unique_ptr<CScrollBarUI> vscroll_;
  int content_height_ = 0;
};

}  // namespace uikit
