/*
 * Implements the kit's drawing primitives: it parses image description strings, finds PNG file
 * names inside attribute values, decodes in-memory PNG bytes into ARGB32 cairo surfaces, and draws
 * fills, borders, nine-slice images and pango text onto a cairo context supplied by the caller.
 * Each drawing function brackets its changes with cairo_save and cairo_restore, so the caller's
 * source, clip and transform survive the call. DrawText and MeasureText build their pango layout
 * through the same helper, so both use the same font setup.
 */
#include "uikit/render.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>

#include "kx_common/other/string_helper.h"

namespace uikit {

namespace sh = kx_common::string_helper;

// --- descriptions ------------------------------------------------------------

namespace {

// Returns an empty string when the text is all blanks; otherwise the span from the first to the
// last non-blank character.
std::wstring Trim(const std::wstring& s) {
  const auto b = s.find_first_not_of(L" \t\r\n");
  if (b == std::wstring::npos) return {};
  const auto e = s.find_last_not_of(L" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

bool ParseImageDescription(const std::wstring& text, ImageDescription& out) {
  // Reset first, so any key the text omits keeps its default, such as fade 255.
  out = ImageDescription{};
  const std::wstring trimmed = Trim(text);
  if (trimmed.find(L'=') == std::wstring::npos) {
    out.file = trimmed;
    return !out.file.empty();
  }
  std::size_t i = 0;
  // Reads key=value pairs. A value quoted with ' or " may hold blanks, while an unquoted value
  // runs to the next blank. Parsing stops at the first pair with no '=', nothing after '=', or an
  // unclosed quote, and keeps the pairs already read. For example, "file='a.png' fade='150'" gives
  // file a.png and fade 150.
  while (i < trimmed.size()) {
    while (i < trimmed.size() && iswspace(trimmed[i])) ++i;
    const std::size_t eq = trimmed.find(L'=', i);
    if (eq == std::wstring::npos) break;
    const std::wstring key = Trim(trimmed.substr(i, eq - i));
    std::size_t q = eq + 1;
    while (q < trimmed.size() && iswspace(trimmed[q])) ++q;
    if (q >= trimmed.size()) break;
    std::wstring value;
    if (trimmed[q] == L'\'' || trimmed[q] == L'"') {
      const wchar_t quote = trimmed[q];
      const std::size_t end = trimmed.find(quote, q + 1);
      if (end == std::wstring::npos) break;
      value = trimmed.substr(q + 1, end - q - 1);
      i = end + 1;
    } else {
      std::size_t end = q;
      while (end < trimmed.size() && !iswspace(trimmed[end])) ++end;
      value = trimmed.substr(q, end - q);
      i = end;
    }
    // "res" is a synonym for "file"; when both appear, the later one wins. Unknown keys are
    // ignored.
    if (key == L"file" || key == L"res") {
      out.file = value;
    } else if (key == L"source") {
      out.has_source = ParseRect(value, out.source);
    } else if (key == L"corner") {
      ParseRect(value, out.corner);
    } else if (key == L"dest") {
      out.has_dest = ParseRect(value, out.dest);
    } else if (key == L"fade") {
      try {
        // std::stoi takes leading digits, so "150px" gives 150; it throws on text without digits
        // or out of int range, and fade then falls back to 255. In-range numbers are clamped, so
        // 300 becomes 255.
        out.fade = std::clamp(std::stoi(value), 0, 255);
      } catch (...) {
        out.fade = 255;
      }
    }
  }
  return !out.file.empty();
}

// Appends every distinct ".png" name found in `value` to `files` without clearing it first. The
// search runs on a lowercased copy of equal length, so the indices line up, while names are cut
// from the original text and keep their case.
void CollectImageFiles(const std::wstring& value, std::vector<std::wstring>& files) {
  auto lower = value;
  for (auto& c : lower) c = static_cast<wchar_t>(towlower(c));
  std::size_t at = 0;
  while ((at = lower.find(L".png", at)) != std::wstring::npos) {
    const std::size_t end = at + 4;
    // The name runs back to a quote, a blank or the start.
    std::size_t begin = at;
    // For "file='img/bar.png'" the walk stops at the quote and yields "img/bar.png"; stopping at
    // '=' also makes bg=a.png yield a.png.
    while (begin > 0 && value[begin - 1] != L'\'' && value[begin - 1] != L'"' && value[begin - 1] != L'=' &&
           !iswspace(value[begin - 1])) {
      --begin;
    }
    const std::wstring file = value.substr(begin, end - begin);
    if (!file.empty() && std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
    at = end;
  }
}

// --- images ------------------------------------------------------------------

namespace {

// Read cursor over the PNG bytes; the bytes must outlive the decode call.
struct PngReader {
  std::string_view data;
  std::size_t pos = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* out, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  // A read past the end fails as a whole instead of copying part of the data; pos only advances
  // after this check, so the subtraction cannot wrap.
  if (r->data.size() - r->pos < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, r->data.data() + r->pos, length);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::shared_ptr<Image> Image::DecodePng(std::string_view png) {
  PngReader reader{png, 0};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
  // cairo reports failure through an error surface rather than null; that surface must still be
  // destroyed.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
    // RGB24 and grey images are drawn the same way once in ARGB32.
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    surface = argb;
  }
  // The Image takes over the surface reference and destroys it in its destructor.
  return std::make_shared<Image>(surface);
}

namespace render {

void FillRect(cairo_t* cr, const Rect& rect, Color color) {
  // Color is 0xAARRGGBB, so a zero top byte means fully transparent and nothing is drawn;
  // 0xFF000000 is opaque black.
  if (rect.IsEmpty() || (color >> 24) == 0) return;
  cairo_save(cr);
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                        (color & 0xFF) / 255.0, ((color >> 24) & 0xFF) / 255.0);
  cairo_rectangle(cr, rect.left, rect.top, rect.Width(), rect.Height());
  cairo_fill(cr);
  cairo_restore(cr);
}

void DrawBorder(cairo_t* cr, const Rect& rect, Color color, int width) {
  if (rect.IsEmpty() || width <= 0 || (color >> 24) == 0) return;
  cairo_save(cr);
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                        (color & 0xFF) / 255.0, ((color >> 24) & 0xFF) / 255.0);
  cairo_set_line_width(cr, width);
  const double half = width / 2.0;
  // A stroke is centred on its path, so the path is inset by half the width to keep the whole line
  // inside the rect. Width 2 on a 10x10 rect strokes an 8x8 path at offset 1, covering 0 to 10.
  cairo_rectangle(cr, rect.left + half, rect.top + half, rect.Width() - width, rect.Height() - width);
  cairo_stroke(cr);
  cairo_restore(cr);
}

namespace {

// Draws the image part `src` stretched over `dst`; the part is cut out first
// so that smoothing never pulls in pixels of the neighbouring parts.
void DrawPiece(cairo_t* cr, cairo_surface_t* image, double sx, double sy, double sw, double sh,
               double dx, double dy, double dw, double dh, double alpha) {
  // Nine-slice grids can produce zero-sized pieces; those are skipped.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  // The sub-surface views the image's pixels without copying them.
  cairo_surface_t* piece = cairo_surface_create_for_rectangle(image, sx, sy, sw, sh);
  cairo_save(cr);
  cairo_rectangle(cr, dx, dy, dw, dh);
  cairo_clip(cr);
  cairo_translate(cr, dx, dy);
  cairo_scale(cr, dw / sw, dh / sh);
  cairo_set_source_surface(cr, piece, 0, 0);
  cairo_pattern_t* pattern = cairo_get_source(cr);
  // PAD repeats the piece's edge pixels, so filtering at its border does not fade into
  // transparency.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  // An unscaled piece is sampled with NEAREST so pixels stay exact; scaled pieces use GOOD
  // smoothing.
  cairo_pattern_set_filter(pattern, (dw == sw && dh == sh) ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  if (alpha >= 1.0) {
    cairo_paint(cr);
  } else {
    cairo_paint_with_alpha(cr, alpha);
  }
  cairo_restore(cr);
  // cairo_restore drops the pattern that refers to the piece, and then our own reference is
  // released.
  cairo_surface_destroy(piece);
}

// Destination margins: the source margins at the DPI scale, shrunk in
// proportion when the two together do not fit.
void FitMargins(int a, int b, int scale, int extent, double& da, double& db) {
  // Margins 4 and 4 at scale 150 become 6 and 6; across an extent of 10 they shrink by a factor of
  // 10/12 to 5 and 5.
  da = a * scale / 100.0;
  db = b * scale / 100.0;
  if (da + db > extent && da + db > 0) {
    const double f = extent / (da + db);
    da *= f;
    db *= f;
  }
}

}  // namespace

void DrawImage(cairo_t* cr, const Image& image, const Rect& dest, const Rect& source_in,
               const Rect& corner, int corner_scale_percent, int alpha) {
  if (dest.IsEmpty() || alpha <= 0) return;
  Rect source = source_in;
  // The source is clipped to the image bounds; if nothing is left after clipping, nothing is
  // drawn.
  source.right = std::min(source.right, image.Width());
  source.bottom = std::min(source.bottom, image.Height());
  source.left = std::max(source.left, 0);
  source.top = std::max(source.top, 0);
  if (source.IsEmpty()) return;
  const double a = std::clamp(alpha, 0, 255) / 255.0;
  cairo_surface_t* s = image.surface();

  // Margins are clamped so that left plus right fits the source width and top plus bottom fits its
  // height, with left and top taking precedence: on a 10-pixel width, margins of 8 and 8 become 8
  // and 2.
  const int cl = std::clamp(corner.left, 0, source.Width());
  const int cr_ = std::clamp(corner.right, 0, source.Width() - cl);
  const int ct = std::clamp(corner.top, 0, source.Height());
  const int cb = std::clamp(corner.bottom, 0, source.Height() - ct);
  // With no margins the whole source is stretched as a single piece.
  if (cl == 0 && cr_ == 0 && ct == 0 && cb == 0) {
    DrawPiece(cr, s, source.left, source.top, source.Width(), source.Height(), dest.left, dest.top,
              dest.Width(), dest.Height(), a);
    return;
  }
  double dl, dr, dt, db;
  FitMargins(cl, cr_, corner_scale_percent, dest.Width(), dl, dr);
  FitMargins(ct, cb, corner_scale_percent, dest.Height(), dt, db);

  // Four edges per axis give a 3x3 grid: corner pieces keep their scaled margin size, while the
  // middle row and column stretch to fill the rest.
  const double sx[4] = {double(source.left), double(source.left + cl), double(source.right - cr_),
                        double(source.right)};
  const double sy[4] = {double(source.top), double(source.top + ct), double(source.bottom - cb),
                        double(source.bottom)};
  const double dx[4] = {double(dest.left), dest.left + dl, dest.right - dr, double(dest.right)};
  const double dy[4] = {double(dest.top), dest.top + dt, dest.bottom - db, double(dest.bottom)};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      DrawPiece(cr, s, sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row], dx[col],
                dy[row], dx[col + 1] - dx[col], dy[row + 1] - dy[row], a);
    }
  }
}

// --- text --------------------------------------------------------------------

namespace {

PangoFontDescription* MakeFontDescription(const FontSpec& font, int pixel_size) {
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, ResolveFontFamily(font.face).c_str());
  // Size is set in absolute pixels and is at least 1; underline is not part of the description and
  // is applied as a layout attribute below.
  pango_font_description_set_absolute_size(desc, std::max(1, pixel_size) * PANGO_SCALE);
  pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return desc;
}

// The font is resolved before the layout exists: pango's first layout starts
// fontconfig in a thread of pango's own, which would otherwise load the whole
// configuration a second time beside the resolver's (fontconfig loaded once
// serves both).
PangoLayout* MakeLayout(cairo_t* cr, const FontSpec& font, int pixel_size, const std::wstring& text,
                        int width, unsigned style) {
  PangoFontDescription* desc = MakeFontDescription(font, pixel_size);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  const std::string utf8 = sh::wide_to_utf8(text);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  if (font.underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  // A width enables word-and-character wrapping or, without kTextWordBreak, end ellipsis when
  // requested. With no width, lines break only at newlines in the text.
  if (width > 0) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    if (style & kTextWordBreak) {
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    } else {
      pango_layout_set_ellipsize(layout, (style & kTextEndEllipsis) ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
    }
  }
  PangoAlignment align = PANGO_ALIGN_LEFT;
  if (style & kTextCenter) align = PANGO_ALIGN_CENTER;
  // Right is checked after centre, so it wins when both flags are set.
  if (style & kTextRight) align = PANGO_ALIGN_RIGHT;
  pango_layout_set_alignment(layout, align);
  return layout;
}

}  // namespace

void DrawText(cairo_t* cr, const FontSpec& font, int pixel_size, const std::wstring& text,
              const Rect& rect, Color color, unsigned style, int scroll_y) {
  // Empty text, an empty rect or a transparent colour draws nothing.
  if (text.empty() || rect.IsEmpty() || (color >> 24) == 0) return;
  cairo_save(cr);
  // Clipping keeps overflowing or scrolled lines inside the rect.
  cairo_rectangle(cr, rect.left, rect.top, rect.Width(), rect.Height());
  cairo_clip(cr);
  PangoLayout* layout = MakeLayout(cr, font, pixel_size, text, rect.Width(), style);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  double y = rect.top;
  if (style & kTextVCenter) {
    // Vertical centring wins over bottom alignment; a 16-pixel text in a 30-pixel rect starts 7
    // pixels below the top.
    y = rect.top + (rect.Height() - h) / 2.0;
  } else if (style & kTextBottom) {
    y = rect.bottom - h;
  }
  // Whole pixels keep glyph edges sharp.
  cairo_move_to(cr, rect.left, static_cast<int>(y) - scroll_y);
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                        (color & 0xFF) / 255.0, ((color >> 24) & 0xFF) / 255.0);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_restore(cr);
}

Size MeasureText(const FontSpec& font, int pixel_size, const std::wstring& text, int width) {
  // A 1x1 scratch surface only gives pango a cairo context to measure with.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout =
      MakeLayout(cr, font, pixel_size, text, width, width > 0 ? static_cast<unsigned>(kTextWordBreak) : 0u);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return {w, h};
}

}  // namespace render

}  // namespace uikit
