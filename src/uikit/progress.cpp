/*
 * Implements the progress bar control on top of the label control: layout attributes set the
 * range, orientation, value and fore image, and painting draws only the done share of the fore
 * image, loaded through the window's paint manager. Setters invalidate the control so the next
 * frame shows the change.
 */
#include "uikit/progress.h"

#include <algorithm>

#include "uikit/paint_manager.h"
#include "uikit/render.h"

namespace uikit {

// Centred both ways by default so any label text sits in the middle of the bar.
CProgressUI::CProgressUI() { text_style_ = kTextCenter | kTextVCenter; }

std::wstring CProgressUI::GetClass() const { return L"ProgressUI"; }

CControlUI* CProgressUI::GetInterface(const std::wstring& name) {
  if (name == L"Progress") return this;
  return CLabelUI::GetInterface(name);
}

void CProgressUI::SetValue(int value) {
  // The upper bound is max(min_, max_) so an inverted range clamps to min_ instead of handing
  // std::clamp a low bound above its high bound; with 0 and 100, 150 becomes 100.
  value = std::clamp(value, min_, std::max(min_, max_));
  if (value == value_) return;
  value_ = value;
  Invalidate();
}

void CProgressUI::SetForeImage(const std::wstring& description) {
  fore_image_ = description;
  Invalidate();
}

void CProgressUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"foreimage") {
    SetForeImage(value);
  } else if (name == L"hor") {
    horizontal_ = ParseBool(value);
  } else if (name == L"min") {
    // Changing min or max does not re-clamp value_, so attribute order matters: a "value" of 500
    // read before a "max" of 1000 is already clamped to 100. Non-numeric text reads as 0.
    min_ = static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
  } else if (name == L"max") {
    max_ = static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
  } else if (name == L"value") {
    SetValue(static_cast<int>(std::wcstol(value.c_str(), nullptr, 10)));
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

void CProgressUI::PaintStatusImage(cairo_t* cr) {
  // Nothing is drawn for an empty range or a value at or below the minimum.
  if (fore_image_.empty() || !manager_ || max_ <= min_ || value_ <= min_) return;
  ImageDescription d;
  if (!ParseImageDescription(fore_image_, d)) return;
  auto image = manager_->GetImage(d.file);
  if (!image) return;
  const double part = static_cast<double>(value_ - min_) / (max_ - min_);
  Rect done = rect_;
  if (horizontal_) {
    // With min 0, max 100, value 30 and a 200-pixel bar, part is 0.3 and the done part ends 60
    // pixels from the left; vertical bars fill upward from the bottom.
    done.right = rect_.left + static_cast<int>(rect_.Width() * part + 0.5);
  } else {
    done.top = rect_.bottom - static_cast<int>(rect_.Height() * part + 0.5);
  }
  if (done.IsEmpty()) return;
  const Rect source = d.has_source ? d.source : Rect{0, 0, image->Width(), image->Height()};
  const bool stretch = d.corner.left || d.corner.top || d.corner.right || d.corner.bottom;
  if (stretch) {
    render::DrawImage(cr, *image, done, source, d.corner, manager_->GetScale(), d.fade);
    return;
  }
  // Without margins the whole image is laid over the bar and cut at the value.
  cairo_save(cr);
  cairo_rectangle(cr, done.left, done.top, done.Width(), done.Height());
  cairo_clip(cr);
  // The image spans the whole bar and the clip keeps only the done part, so it is cut rather than
  // squeezed.
  render::DrawImage(cr, *image, rect_, source, {}, manager_->GetScale(), d.fade);
  cairo_restore(cr);
}

}  // namespace uikit
