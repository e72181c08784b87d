#pragma once
// A progress bar: a value between a minimum and a maximum (0 and 100 unless
// the layout says otherwise) shown by a fore image over the background. The
// fore image covers the done part: with "corner" margins it is stretched over
// that part (keeping its rounded ends), without them it is cut at it. UI thread.

#include "uikit/label.h"

namespace uikit {

class CProgressUI : public CLabelUI {
 public:
  CProgressUI();
  std::wstring GetClass() const override;
  CControlUI* GetInterface(const std::wstring& name) override;

  int GetValue() const { return value_; }
  // Clamped to the range.
  void SetValue(int value);
  int GetMinValue() const { return min_; }
  int GetMaxValue() const { return max_; }
  bool IsHorizontal() const { return horizontal_; }
  const std::wstring& GetForeImage() const { return fore_image_; }
  void SetForeImage(const std::wstring& description);

  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void PaintStatusImage(cairo_t* cr) override;

 private:
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  bool horizontal_ = true;
  std::wstring fore_image_;
};

}  // namespace uikit
