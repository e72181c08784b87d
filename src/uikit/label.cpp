/*
 * Label and text controls keep their placement as a bit set of text style flags plus a padding
 * rectangle. Attributes set those flags, and PaintText draws the text inside the padded rectangle
 * with the manager's font for font_ and a colour chosen by enabled state. CTextUI changes only the
 * starting flags and its class and interface names.
 */
#include "uikit/label.h"

#include "uikit/paint_manager.h"
#include "uikit/render.h"

namespace uikit {

CLabelUI::CLabelUI() : text_style_(kTextLeft | kTextVCenter) {}

std::wstring CLabelUI::GetClass() const { return L"LabelUI"; }

// Interface lookup climbs the class chain: "Label" is answered here, anything else by the base
// control.
CControlUI* CLabelUI::GetInterface(const std::wstring& name) {
  if (name == L"Label") return this;
  return CControlUI::GetInterface(name);
}

void CLabelUI::SetTextStyle(unsigned style) {
  text_style_ = style;
  Invalidate();
}

void CLabelUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"align") {
    // Both horizontal flags are cleared, then set by substring, so "center right" sets both. A
    // value containing neither keeps only the flags not cleared here.
    text_style_ &= ~(kTextCenter | kTextRight);
    if (value.find(L"center") != std::wstring::npos) text_style_ |= kTextCenter;
    if (value.find(L"right") != std::wstring::npos) text_style_ |= kTextRight;
    Invalidate();
  } else if (name == L"valign") {
    // Clearing both vertical flags leaves top placement for "top". "vcenter" contains "center" and
    // so sets kTextVCenter, the same as "center".
    text_style_ &= ~(kTextVCenter | kTextBottom);
    if (value.find(L"center") != std::wstring::npos) text_style_ |= kTextVCenter;
    if (value.find(L"bottom") != std::wstring::npos) text_style_ |= kTextBottom;
    Invalidate();
  } else if (name == L"wordbreak") {
    // wordbreak and endellipsis each toggle one flag and leave every other style bit as it was.
    if (ParseBool(value)) {
      text_style_ |= kTextWordBreak;
    } else {
      text_style_ &= ~kTextWordBreak;
    }
  } else if (name == L"endellipsis") {
    if (ParseBool(value)) {
      text_style_ |= kTextEndEllipsis;
    } else {
      text_style_ &= ~kTextEndEllipsis;
    }
  } else if (name == L"textpadding") {
    ParseRect(value, text_padding_);
    Invalidate();
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

// A colour of 0 means unset. Disabled controls use their disabled colour if set; otherwise the own
// text colour, then the manager's default, then opaque black when no manager is bound.
Color CLabelUI::EffectiveTextColor() const {
  if (!enabled_ && disabled_text_color_ != 0) return disabled_text_color_;
  if (text_color_ != 0) return text_color_;
  return manager_ ? manager_->GetDefaultTextColor() : 0xFF000000u;
}

void CLabelUI::PaintText(cairo_t* cr) {
  if (text_.empty() || !manager_) return;
  // Padding and font size are kept at 96 DPI and go through Scale, while rect_ is already in
  // pixels.
  const Rect r{rect_.left + Scale(text_padding_.left), rect_.top + Scale(text_padding_.top),
               rect_.right - Scale(text_padding_.right), rect_.bottom - Scale(text_padding_.bottom)};
  const FontSpec font = manager_->GetFont(font_);
  render::DrawText(cr, font, Scale(font.size), text_, r, EffectiveTextColor(), text_style_);
}

// Replaces the label's flags: no vertical centring, so text sits at the top, and word wrapping is
// on.
CTextUI::CTextUI() { text_style_ = kTextLeft | kTextWordBreak; }

std::wstring CTextUI::GetClass() const { return L"TextUI"; }

CControlUI* CTextUI::GetInterface(const std::wstring& name) {
  if (name == L"Text") return this;
  return CLabelUI::GetInterface(name);
}

}  // namespace uikit
