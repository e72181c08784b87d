#pragma once
// Drawing primitives of the window kit over cairo and pango: image
// descriptions ("file='a.png' source='l,t,r,b' corner='l,t,r,b' fade='150'"),
// PNG decoding, nine-slice image drawing, colour fills and text in a
// rectangle. No function here touches the disk; all belong to the UI thread.

#include <cairo.h>

#include <memory>
#include <string>
#include <string_view>

#include "uikit/font.h"
#include "uikit/ui_base.h"

namespace uikit {

// One image description as layouts write it. A text without "=" is a bare
// file name.
struct ImageDescription {
  std::wstring file;
  bool has_source = false;
  Rect source;  // in image pixels
  Rect corner;  // nine-slice margins, in image pixels
  bool has_dest = false;
  Rect dest;    // relative to the control, at 96 DPI
  int fade = 255;
};

// False when the text names no file.
bool ParseImageDescription(const std::wstring& text, ImageDescription& out);

// A decoded image, premultiplied ARGB32.
class Image {
 public:
  explicit Image(cairo_surface_t* surface) : surface_(surface) {}
  ~Image() { cairo_surface_destroy(surface_); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  cairo_surface_t* surface() const { return surface_; }
  int Width() const { return cairo_image_surface_get_width(surface_); }
  int Height() const { return cairo_image_surface_get_height(surface_); }

  // Empty when `png` is not a PNG image.
  static std::shared_ptr<Image> DecodePng(std::string_view png);

 private:
  cairo_surface_t* surface_;
};

// Text layout flags.
enum TextStyle : unsigned {
  kTextLeft = 0,
  kTextCenter = 1,
  kTextRight = 2,
  kTextTop = 0,
  kTextVCenter = 4,
  kTextBottom = 8,
  kTextWordBreak = 16,    // wrap at the rectangle's width
  kTextEndEllipsis = 32,  // one line, cut with "…"
};

namespace render {

void FillRect(cairo_t* cr, const Rect& rect, Color color);
void DrawBorder(cairo_t* cr, const Rect& rect, Color color, int width);

// Draws `source` of `image` into `dest`; `corner` (image pixels) keeps its
// margins unstretched, drawn `corner_scale_percent` large (the DPI scale) and
// shrunk when the destination is smaller than the margins. `alpha` 0-255.
void DrawImage(cairo_t* cr, const Image& image, const Rect& dest, const Rect& source,
               const Rect& corner, int corner_scale_percent, int alpha);

// Draws `text` in `rect` with the font's family resolved through fontconfig.
// `pixel_size` is the font size already scaled for the DPI. `scroll_y` moves
// the text up (for scrolled text areas).
void DrawText(cairo_t* cr, const FontSpec& font, int pixel_size, const std::wstring& text,
              const Rect& rect, Color color, unsigned style, int scroll_y = 0);

// The size `text` takes when wrapped at `width` (no wrapping when width <= 0).
Size MeasureText(const FontSpec& font, int pixel_size, const std::wstring& text, int width);

}  // namespace render

}  // namespace uikit
