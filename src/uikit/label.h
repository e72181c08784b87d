#pragma once
// Text controls: the label (one line, vertically centred by default) and the
// text (top-aligned, wrapping by default). "align" (left, center, right) and
// "valign" (top, vcenter, center, bottom) change the placement, "textpadding"
// keeps the text off the edges. UI thread.

#include "uikit/control.h"

namespace uikit {

class CLabelUI : public CControlUI {
 public:
  CLabelUI();
  std::wstring GetClass() const override;
  CControlUI* GetInterface(const std::wstring& name) override;

  unsigned GetTextStyle() const { return text_style_; }
  void SetTextStyle(unsigned style);

  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void PaintText(cairo_t* cr) override;

 protected:
  // The colour text is drawn in, considering the enabled state.
  Color EffectiveTextColor() const;

  unsigned text_style_;
  Rect text_padding_;  // at 96 DPI
};

class CTextUI : public CLabelUI {
 public:
  CTextUI();
  std::wstring GetClass() const override;
  CControlUI* GetInterface(const std::wstring& name) override;
};

}  // namespace uikit
