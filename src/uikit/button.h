#pragma once
// A push button: images for the normal, hot (pointer over it), pushed and
// disabled states, an optional centred text, and "click" sent to the window
// when the left button is released over it after a press on it. UI thread.

#include "uikit/label.h"

namespace uikit {

class CButtonUI : public CLabelUI {
 public:
  CButtonUI();
  std::wstring GetClass() const override;
  CControlUI* GetInterface(const std::wstring& name) override;
  bool IsInteractive() const override { return true; }

  bool Activate() override;
  bool IsHot() const { return hot_; }
  bool IsPushed() const { return pushed_; }

  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void DoEvent(TEventUI& event) override;
  void PaintStatusImage(cairo_t* cr) override;

 private:
  std::wstring normal_image_;
  std::wstring hot_image_;
  std::wstring pushed_image_;
  std::wstring disabled_image_;
  bool hot_ = false;
  bool pushed_ = false;    // the press began here and the pointer is over it
  bool captured_ = false;  // the press began here
};

}  // namespace uikit
