// Builds the launcher's built-in layout package at build time: draws every
// image the two layouts use at its exact size, adds the layout files, and
// writes one ZIP archive (deflated, fixed dates, so equal inputs give equal
// bytes).
//
//   skin_package_gen <layout source folder> <output zip> [<folder for loose PNGs>]
//   skin_package_gen --icons <folder> <size>...
//
// The layout source folder holds "layout/MainWnd.xml" and
// "layout/FailedDlg.xml". The second form draws the product's icon for the
// desktop's icon theme at each size n, as <folder>/<n>x<n>/apps/vora-launcher.png. Exit
// code 0 on success, 1 on any failure.

#include <cairo.h>
#include <png.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "uikit/render.h"

namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.14159265358979323846;

// --- small drawing helpers ----------------------------------------------------------

struct Rgba {
  // Channels run from 0 to 1 and are straight, not multiplied by alpha, which is the form cairo's
  // *_rgba setters take.
  double r, g, b, a;
};

// Splits 0xRRGGBB into 0..1 channels and passes alpha through unchanged. For example, 0x7CE03A
// gives r=124/255≈0.486, g=224/255≈0.878 and b=58/255≈0.227.
constexpr Rgba Hex(unsigned rgb, double a = 1.0) {
  return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, a};
}

void Source(cairo_t* cr, Rgba c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void AddStop(cairo_pattern_t* p, double offset, Rgba c) {
  cairo_pattern_add_color_stop_rgba(p, offset, c.r, c.g, c.b, c.a);
}

// Only adds a closed sub-path, so the caller decides whether to fill, stroke or clip. The radius
// is clamped to half the shorter side, so a 593 x 10 bar with r=5 becomes a pill. The arcs run
// clockwise, starting at the top-right corner.
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// A pointy-top hexagon's corner i (0 = top, clockwise).
void HexCorner(double cx, double cy, double radius, int i, double& x, double& y) {
  // With cairo's y axis pointing down, -90° is straight up, and each step of i moves 60° clockwise
  // on screen. For example, i=1 lies at -30°, up and to the right of the centre.
  const double a = (-90.0 + 60.0 * i) * kPi / 180.0;
  x = cx + radius * std::cos(a);
  y = cy + radius * std::sin(a);
}

void Hexagon(cairo_t* cr, double cx, double cy, double radius) {
  // Starting a new sub-path keeps the hexagon apart from any path already built, which is why the
  // first corner uses move_to rather than line_to.
  cairo_new_sub_path(cr);
  for (int i = 0; i < 6; ++i) {
    double x, y;
    HexCorner(cx, cy, radius, i, x, y);
    if (i == 0) {
      cairo_move_to(cr, x, y);
    } else {
      cairo_line_to(cr, x, y);
    }
  }
  cairo_close_path(cr);
}

// The point at `u` (0..1, wrapping) along the hexagon's outline from its top.
void HexPerimeterPoint(double cx, double cy, double radius, double u, double& x, double& y) {
  // Wraps u into [0,1), so positions behind the top, such as a comet's tail, land on the last
  // sides: u=-0.1 becomes 0.9.
  u -= std::floor(u);
  const double pos = u * 6.0;
  // Maps u onto six equal sides. For example, u=0.25 gives pos=1.5, so side=1 and f=0.5, the
  // midpoint between corners 1 and 2. The % 6 keeps side within 0..5.
  const int side = static_cast<int>(pos) % 6;
  const double f = pos - std::floor(pos);
  double x0, y0, x1, y1;
  HexCorner(cx, cy, radius, side, x0, y0);
  HexCorner(cx, cy, radius, (side + 1) % 6, x1, y1);
  // Interpolates linearly along the straight side between the two corners.
  x = x0 + (x1 - x0) * f;
  y = y0 + (y1 - y0) * f;
}

// A soft shadow around a rounded rectangle: thin layers, darker inwards.
void SoftShadow(cairo_t* cr, double x, double y, double w, double h, double r, int spread, double layer_alpha) {
  // Fills layers from the largest outset inwards, each with the same faint black over the ones
  // before. A point d pixels outside the shape is covered by spread-d+1 layers, so the shadow
  // darkens towards the edge. Every layer is also shifted down by spread*0.15, which is 8.4 px for
  // the update page's spread of 56.
  for (int i = spread; i >= 1; --i) {
    RoundedRect(cr, x - i, y - i + spread * 0.15, w + 2 * i, h + 2 * i, r + i);
    cairo_set_source_rgba(cr, 0, 0, 0, layer_alpha);
    cairo_fill(cr);
  }
}

void Text(cairo_t* cr, const std::wstring& text, double x, double y, double w, double h, int px, Rgba c,
          unsigned style, bool bold = false) {
  // Packs the 0..1 colour into a 0xAARRGGBB kit colour with rounding, so alpha 0.9 becomes
  // lround(229.5)=230. The box is then truncated to whole pixels for the kit's text renderer.
  uikit::FontSpec font{L"微软雅黑", px, bold, false, false};
  const auto color = (static_cast<uikit::Color>(std::lround(c.a * 255)) << 24) |
                     (static_cast<uikit::Color>(std::lround(c.r * 255)) << 16) |
                     (static_cast<uikit::Color>(std::lround(c.g * 255)) << 8) |
                     static_cast<uikit::Color>(std::lround(c.b * 255));
  uikit::render::DrawText(cr, font, px, text,
                          {static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + w), static_cast<int>(y + h)},
                          color, style);
}

// A comet of light running along the hexagon's edge, its head at `head`.
void EdgeGlow(cairo_t* cr, double cx, double cy, double radius, double head, double tail, double scale) {
  // The save/restore pair keeps the line cap, join and width changes from leaking to later
  // drawing.
  cairo_save(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  const int steps = 90;
  const struct {
    double width;
    double alpha;
    Rgba color;
  } passes[] = {{26, 0.06, Hex(0x7CE03A)}, {16, 0.12, Hex(0x8CF04A)}, {8, 0.35, Hex(0xA6FF5C)}, {3.5, 1.0, Hex(0xE8FFD0)}};
  for (const auto& pass : passes) {
    cairo_set_line_width(cr, pass.width * scale);
    for (int j = 0; j < steps; ++j) {
      const double f0 = static_cast<double>(j) / steps;
      const double f1 = static_cast<double>(j + 1) / steps;
      double x0, y0, x1, y1;
      // Segment j runs between two perimeter positions between head-tail and head. When j=0 the
      // first point is head-tail, and the last segment ends exactly at the head.
      HexPerimeterPoint(cx, cy, radius, head - tail * (1 - f0), x0, y0);
      HexPerimeterPoint(cx, cy, radius, head - tail * (1 - f1), x1, y1);
      cairo_move_to(cr, x0, y0);
      cairo_line_to(cr, x1, y1);
      Rgba c = pass.color;
      // Opacity grows with the square of the position along the tail, so the tail fades out behind
      // the head. A segment halfway along gets a quarter of the pass's alpha.
      c.a = pass.alpha * f1 * f1;
      Source(cr, c);
      cairo_stroke(cr);
    }
  }
  // The head: a small bright flare.
  double hx, hy;
  HexPerimeterPoint(cx, cy, radius, head, hx, hy);
  // The flare is a radial gradient of radius 22*scale centred on the head point. It goes from
  // near-white at the centre to fully transparent green at the rim.
  cairo_pattern_t* flare = cairo_pattern_create_radial(hx, hy, 0, hx, hy, 22 * scale);
  AddStop(flare, 0, Hex(0xFFFFFF, 0.95));
  AddStop(flare, 0.25, Hex(0xB8FF6A, 0.6));
  AddStop(flare, 1, Hex(0x7CE03A, 0));
  cairo_set_source(cr, flare);
  cairo_arc(cr, hx, hy, 22 * scale, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_pattern_destroy(flare);
  cairo_restore(cr);
}

// The dark hexagon badge the animation and the update page share.
void HexBadge(cairo_t* cr, double cx, double cy, double radius, double scale) {
  // Faint outer halo.
  cairo_pattern_t* halo = cairo_pattern_create_radial(cx, cy, radius * 0.7, cx, cy, radius * 1.08);
  // Draws the halo on a hexagon 8 % larger than the body. The radial gradient starts at 0.7 of the
  // radius, so only the ring beyond the body edge shows as a faint green fringe.
  AddStop(halo, 0, Hex(0x7CE03A, 0.10));
  AddStop(halo, 1, Hex(0x7CE03A, 0));
  cairo_set_source(cr, halo);
  Hexagon(cr, cx, cy, radius * 1.08);
  cairo_fill(cr);
  cairo_pattern_destroy(halo);

  // Moving the gradient's inner circle up by 0.35 of the radius makes the top of the hexagon
  // lighter than its lower corners.
  cairo_pattern_t* body = cairo_pattern_create_radial(cx, cy - radius * 0.35, radius * 0.1, cx, cy, radius);
  AddStop(body, 0, Hex(0x2C3648));
  AddStop(body, 1, Hex(0x121722));
  cairo_set_source(cr, body);
  Hexagon(cr, cx, cy, radius);
  cairo_fill(cr);
  cairo_pattern_destroy(body);

  // Both outlines are stroked inside the body: a 3*scale rim inset by half its width, and a faint
  // green line inset by 9*scale.
  cairo_set_line_width(cr, 3 * scale);
  Source(cr, Hex(0x3A4860));
  Hexagon(cr, cx, cy, radius - 1.5 * scale);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 1.5 * scale);
  Source(cr, Hex(0x7CE03A, 0.18));
  Hexagon(cr, cx, cy, radius - 9 * scale);
  cairo_stroke(cr);
}

// A shield with a downward arrow, centred at (cx, cy), `h` tall.
void ShieldSign(cairo_t* cr, double cx, double cy, double h) {
  // The shield is 0.82 times as wide as it is tall, and its top sits h/2 above the given centre.
  const double w = h * 0.82;
  const double top = cy - h / 2;
  // Rebuilds the outline shrunk by `inset` on every side, from the top point clockwise.
  // cairo_new_path discards any pending path first. It is called with 0 for the fill and with
  // 0.035h for the rim stroke.
  auto shield_path = [&](double inset) {
    const double t = top + inset;
    const double hw = w / 2 - inset;
    const double hh = h - 2 * inset;
    cairo_new_path(cr);
    cairo_move_to(cr, cx, t);
    cairo_curve_to(cr, cx + hw * 0.45, t + hh * 0.10, cx + hw * 0.8, t + hh * 0.12, cx + hw, t + hh * 0.12);
    cairo_line_to(cr, cx + hw, t + hh * 0.45);
    cairo_curve_to(cr, cx + hw, t + hh * 0.75, cx + hw * 0.45, t + hh * 0.92, cx, t + hh);
    cairo_curve_to(cr, cx - hw * 0.45, t + hh * 0.92, cx - hw, t + hh * 0.75, cx - hw, t + hh * 0.45);
    cairo_line_to(cr, cx - hw, t + hh * 0.12);
    cairo_curve_to(cr, cx - hw * 0.8, t + hh * 0.12, cx - hw * 0.45, t + hh * 0.10, cx, t);
    cairo_close_path(cr);
  };
  // Glow behind the shield.
  cairo_pattern_t* glow = cairo_pattern_create_radial(cx, cy, h * 0.2, cx, cy, h * 0.9);
  AddStop(glow, 0, Hex(0x7CE03A, 0.28));
  AddStop(glow, 1, Hex(0x7CE03A, 0));
  cairo_set_source(cr, glow);
  // The glow disc reaches 0.9h from the centre, well beyond the shield's own half-height, and
  // fades out to transparent at its edge.
  cairo_arc(cr, cx, cy, h * 0.9, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_pattern_destroy(glow);

  cairo_pattern_t* fill = cairo_pattern_create_linear(cx, top, cx, top + h);
  AddStop(fill, 0, Hex(0x9BEF3C));
  AddStop(fill, 1, Hex(0x23B26B));
  shield_path(0);
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);
  // Light rim on the upper half.
  cairo_pattern_t* rim = cairo_pattern_create_linear(cx, top, cx, top + h * 0.6);
  AddStop(rim, 0, Hex(0xFFFFFF, 0.45));
  AddStop(rim, 1, Hex(0xFFFFFF, 0));
  // The rim gradient ends at 0.6h, so the white stroke is visible only along the upper part of the
  // outline.
  shield_path(h * 0.035);
  cairo_set_line_width(cr, h * 0.03);
  cairo_set_source(cr, rim);
  cairo_stroke(cr);
  cairo_pattern_destroy(rim);

  // The arrow and its tray.
  cairo_save(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, h * 0.085);
  Source(cr, Hex(0xFFFFFF));
  // All arrow sizes are fractions of h. The shaft runs from 0.25h to 0.62h below the top, the
  // chevron arms reach 0.15h back and out from the tip, and the tray line spans 0.4h at 0.74h.
  const double ax = cx;
  const double a_top = top + h * 0.25;
  const double a_tip = top + h * 0.62;
  cairo_move_to(cr, ax, a_top);
  cairo_line_to(cr, ax, a_tip);
  cairo_stroke(cr);
  cairo_move_to(cr, ax - h * 0.15, a_tip - h * 0.15);
  cairo_line_to(cr, ax, a_tip);
  cairo_line_to(cr, ax + h * 0.15, a_tip - h * 0.15);
  cairo_stroke(cr);
  cairo_set_line_width(cr, h * 0.06);
  cairo_move_to(cr, ax - h * 0.2, top + h * 0.74);
  cairo_line_to(cr, ax + h * 0.2, top + h * 0.74);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// --- the images -------------------------------------------------------------------

using Painter = std::function<void(cairo_t*)>;

// `name` is the entry path inside the archive and under the loose folder. `width` and `height` are
// the size of the surface that `paint` draws onto; that surface starts fully transparent.
struct ImageSpec {
  std::string name;
  int width;
  int height;
  Painter paint;
};

// The update page, drawn at twice the window's size (1460 x 1000 for 730 x 500).
void PaintUpdateBackground(cairo_t* cr) {
  // Every coordinate is a window pixel times s. For example, the panel at (30,30), 670 x 440,
  // becomes (60,60), 1340 x 880, in the 1460 x 1000 image.
  const double s = 2.0;
  const double px = 30 * s, py = 30 * s, pw = 670 * s, ph = 440 * s, pr = 10 * s;
  // Uses a shadow spread of 56 layers of alpha 0.010 each. Together they reach at most about 0.43
  // opacity, since 1-0.99^56≈0.43.
  SoftShadow(cr, px, py, pw, ph, pr, static_cast<int>(28 * s), 0.010);

  cairo_pattern_t* body = cairo_pattern_create_linear(0, py, 0, py + ph);
  AddStop(body, 0, Hex(0x202838));
  AddStop(body, 1, Hex(0x141925));
  RoundedRect(cr, px, py, pw, ph, pr);
  cairo_set_source(cr, body);
  // fill_preserve keeps the panel outline, so the clip that follows the save limits the light,
  // lines, header, notes frame and badge to the panel until the matching restore.
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(body);
  cairo_save(cr);
  cairo_clip(cr);

  // A green light falling in from the upper right, behind the badge.
  cairo_pattern_t* light = cairo_pattern_create_radial(560 * s, 200 * s, 10 * s, 560 * s, 220 * s, 300 * s);
  AddStop(light, 0, Hex(0x5FD35A, 0.16));
  AddStop(light, 1, Hex(0x5FD35A, 0));
  cairo_set_source(cr, light);
  cairo_paint(cr);
  cairo_pattern_destroy(light);

  // Faint diagonal lines across the right half.
  cairo_set_line_width(cr, 1 * s);
  // Places lines at x = 860+36i for i = -20..39, that is from 140 to 2264. Each runs at 45° down
  // and right by ph, and the clip trims them to the panel. All the lines go out in a single
  // stroke.
  for (int i = -20; i < 40; ++i) {
    const double x = 430 * s + i * 18 * s;
    cairo_move_to(cr, x, py);
    cairo_line_to(cr, x + ph, py + ph);
  }
  Source(cr, Hex(0xFFFFFF, 0.018));
  cairo_stroke(cr);

  // Header: an accent bar beside the title and a separator below.
  RoundedRect(cr, 38 * s, 47 * s, 3 * s, 14 * s, 1.5 * s);
  Source(cr, Hex(0x8CE640));
  cairo_fill(cr);
  cairo_rectangle(cr, px, 80 * s, pw, 1 * s);
  Source(cr, Hex(0xFFFFFF, 0.06));
  cairo_fill(cr);

  // The frame of the release notes.
  RoundedRect(cr, 74 * s, 146 * s, 356 * s, 190 * s, 6 * s);
  Source(cr, Hex(0xFFFFFF, 0.035));
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1 * s);
  Source(cr, Hex(0xFFFFFF, 0.07));
  cairo_stroke(cr);

  // The badge on the right: the launch animation's hexagon, at rest.
  const double bx = 560 * s, by = 222 * s, br = 92 * s;
  // Draws the badge with 0.9 of the page scale. The comet's head is at 0.30 with a tail of 0.42,
  // so it starts at -0.12 and wraps back past the top corner.
  HexBadge(cr, bx, by, br, s * 0.9);
  EdgeGlow(cr, bx, by, br, 0.30, 0.42, s * 0.9);
  ShieldSign(cr, bx, by - 4 * s, 78 * s);
  Text(cr, L"VORA", bx - 80 * s, by + 52 * s, 160 * s, 16 * s, static_cast<int>(11 * s), Hex(0xAEB8C8, 0.9),
       uikit::kTextCenter | uikit::kTextVCenter, true);
  // Dropping the clip here lets the hairline below sit on the panel's own border. It is inset by
  // 0.5*s so that the 1*s line lies just inside the edge.
  cairo_restore(cr);

  // A hairline edge keeps the panel crisp on light desktops.
  RoundedRect(cr, px + 0.5 * s, py + 0.5 * s, pw - 1 * s, ph - 1 * s, pr);
  cairo_set_line_width(cr, 1 * s);
  Source(cr, Hex(0xFFFFFF, 0.07));
  cairo_stroke(cr);
}

// The track (filled=false) gets a vertical dark gradient. The fill gets a horizontal gradient,
// lime for the launch bars and green-to-lime otherwise. Both use the pill shape with radius h/2.
void PaintBar(cairo_t* cr, int w, int h, bool filled, bool lime) {
  RoundedRect(cr, 0, 0, w, h, h / 2.0);
  if (!filled) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
    AddStop(p, 0, Hex(0x1A2030));
    AddStop(p, 1, Hex(0x2C3446));
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    return;
  }
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, w, 0);
  if (lime) {
    AddStop(p, 0, Hex(0x7FE23A));
    AddStop(p, 1, Hex(0xB4FF4E));
  } else {
    AddStop(p, 0, Hex(0x2FC27A));
    AddStop(p, 1, Hex(0x9BEF3C));
  }
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  // Upper shine.
  RoundedRect(cr, 1, 1, w - 2, h / 2.0 - 0.5, h / 4.0);
  Source(cr, Hex(0xFFFFFF, 0.22));
  cairo_fill(cr);
}

void PaintScrollThumb(cairo_t* cr) {
  RoundedRect(cr, 0, 0, 10, 242, 5);
  Source(cr, Hex(0xC8D0DC, 0.85));
  cairo_fill(cr);
}

// Lays 23 frames of 360 x 360 side by side, and 23*360=8280 matches the strip's width. Frame k
// puts the comet's head at k/23, so one pass through the strip is one lap, and a following frame
// 23 would equal frame 0.
void PaintLaunchFrames(cairo_t* cr) {
  const int frames = 23;
  for (int k = 0; k < frames; ++k) {
    cairo_save(cr);
    const double ox = 360.0 * k;
    cairo_rectangle(cr, ox, 0, 360, 360);
    // The per-frame clip keeps each frame's glow off its neighbours, and the save/restore pair
    // removes the clip before the next frame.
    cairo_clip(cr);
    // The glow must stay inside the frame, so the badge leaves a margin.
    const double cx = ox + 180, cy = 180, r = 146;
    HexBadge(cr, cx, cy, r, 1.4);
    EdgeGlow(cr, cx, cy, r, static_cast<double>(k) / frames, 0.30, 1.4);
    ShieldSign(cr, cx, 112, 88);
    Text(cr, L"Downloading", ox + 70, 250, 220, 28, 21, Hex(0xA9B4C6), uikit::kTextCenter | uikit::kTextVCenter);
    cairo_restore(cr);
  }
}

// Three bands (normal, hot, pushed) of `band` pixels each.
void PaintThreeBandButton(cairo_t* cr, int w, int band, const std::wstring& label, bool primary) {
  // Stacks the three states vertically, each `band` pixels high. With band 42, three bands give
  // the 126-pixel height of the button images.
  for (int state = 0; state < 3; ++state) {
    const double y = band * state;
    if (primary) {
      const unsigned top[] = {0x3B8BFF, 0x56A0FF, 0x2A6FE0};
      const unsigned bottom[] = {0x2A6FEA, 0x3F88F5, 0x2160C8};
      cairo_pattern_t* p = cairo_pattern_create_linear(0, y, 0, y + band);
      AddStop(p, 0, Hex(top[state]));
      AddStop(p, 1, Hex(bottom[state]));
      RoundedRect(cr, 0, y, w, band, 6);
      cairo_set_source(cr, p);
      cairo_fill(cr);
      cairo_pattern_destroy(p);
      // The pushed state drops the light rim, and its label moves 1 px down.
      if (state != 2) {
        RoundedRect(cr, 0.5, y + 0.5, w - 1, band - 1, 6);
        cairo_set_line_width(cr, 1);
        Source(cr, Hex(0xFFFFFF, 0.18));
        cairo_stroke(cr);
      }
      Text(cr, label, 0, y + (state == 2 ? 1 : 0), w, band, 16, Hex(0xFFFFFF),
           uikit::kTextCenter | uikit::kTextVCenter);
    } else {
      // The outlined button has per-state fill and edge alphas of white. Its normal state has no
      // fill at all.
      const double fill[] = {0.0, 0.08, 0.14};
      const double edge[] = {0.35, 0.55, 0.55};
      RoundedRect(cr, 0.5, y + 0.5, w - 1, band - 1, 6);
      Source(cr, Hex(0xFFFFFF, fill[state]));
      cairo_fill_preserve(cr);
      cairo_set_line_width(cr, 1);
      Source(cr, Hex(0xFFFFFF, edge[state]));
      cairo_stroke(cr);
      Text(cr, label, 0, y + (state == 2 ? 1 : 0), w, band, 16, Hex(0xDCE2EC),
           uikit::kTextCenter | uikit::kTextVCenter);
    }
  }
}

void PaintFeedbackLink(cairo_t* cr) {
  // A speech bubble with three dots, then the words.
  const Rgba blue = Hex(0x6FA8FF);
  // The bubble's rounded body and its triangular tail are filled together in one fill.
  RoundedRect(cr, 1, 5, 15, 11, 3);
  cairo_move_to(cr, 4, 15.5);
  cairo_line_to(cr, 4, 19.5);
  cairo_line_to(cr, 8, 15.5);
  Source(cr, blue);
  cairo_fill(cr);
  // The three dots are painted in the dark 0x263040 that the warning mark also uses, so they read
  // as holes in the bubble.
  Source(cr, Hex(0x263040));
  for (int i = 0; i < 3; ++i) {
    cairo_arc(cr, 5 + i * 3.5, 10.5, 1.1, 0, 2 * kPi);
    cairo_fill(cr);
  }
  Text(cr, L"联系客服", 19, 0, 53, 24, 12, blue, uikit::kTextLeft | uikit::kTextVCenter);
  // Draws the underline as a 48 x 1 rectangle under the words at lower opacity.
  cairo_rectangle(cr, 20, 19, 48, 1);
  Source(cr, Hex(0x6FA8FF, 0.55));
  cairo_fill(cr);
}

void PaintWarning(cairo_t* cr) {
  // A rounded amber triangle with an exclamation mark.
  cairo_save(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, 2);
  // The triangle is filled and then stroked with a 2 px round-join line over the same path, which
  // rounds its corners. The save/restore pair scopes the join and width.
  cairo_move_to(cr, 8, 2);
  cairo_line_to(cr, 15, 15.5);
  cairo_line_to(cr, 1, 15.5);
  cairo_close_path(cr);
  Source(cr, Hex(0xFFB020));
  cairo_fill_preserve(cr);
  cairo_stroke(cr);
  cairo_restore(cr);
  Source(cr, Hex(0x263040));
  // Draws the exclamation mark as a 1.6 x 5.5 bar and a dot of radius 1, centred on x=8.
  cairo_rectangle(cr, 7.2, 6, 1.6, 5.5);
  cairo_fill(cr);
  cairo_arc(cr, 8, 13.3, 1, 0, 2 * kPi);
  cairo_fill(cr);
  Text(cr, L"网络连接失败，请检查网络后重试", 21, 0, 187, 18, 12, Hex(0xE6EAF0),
       uikit::kTextLeft | uikit::kTextVCenter);
}

void PaintFailedBackground(cairo_t* cr) {
  // Paints a 400 x 252 rounded card with a vertical gradient. It has no shadow, unlike the update
  // page.
  RoundedRect(cr, 0, 0, 400, 252, 8);
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, 252);
  AddStop(p, 0, Hex(0x2A3446));
  AddStop(p, 1, Hex(0x222B3A));
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

// Window buttons: three bands of 30 x 30 with a glyph.
void PaintWindowButton(cairo_t* cr, bool close) {
  // Band 0 (normal) keeps a transparent background with only the glyph. Bands 1 (hot) and 2
  // (pushed) get a fill first: red shades for close, white overlays for minimise.
  for (int state = 0; state < 3; ++state) {
    const double y = 30.0 * state;
    if (state > 0) {
      cairo_rectangle(cr, 0, y, 30, 30);
      if (close) {
        Source(cr, state == 1 ? Hex(0xE5484D) : Hex(0xC23A3F));
      } else {
        Source(cr, Hex(0xFFFFFF, state == 1 ? 0.10 : 0.16));
      }
      cairo_fill(cr);
    }
    cairo_set_line_width(cr, 1.4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    Source(cr, Hex(0xE6EAF0));
    if (close) {
      cairo_move_to(cr, 10, y + 10);
      cairo_line_to(cr, 20, y + 20);
      cairo_move_to(cr, 20, y + 10);
      cairo_line_to(cr, 10, y + 20);
    } else {
      cairo_move_to(cr, 10, y + 15.5);
      cairo_line_to(cr, 20, y + 15.5);
    }
    cairo_stroke(cr);
  }
}

// The product's icon: the hexagon badge with the shield, filling the square.
void PaintIcon(cairo_t* cr, int size) {
  // Scales a 200 x 200 design square to the requested size. For example, size 48 gives s=0.24 and
  // a badge radius of 22.08.
  const double s = size / 200.0;
  HexBadge(cr, 100 * s, 100 * s, 92 * s, s);
  ShieldSign(cr, 100 * s, 98 * s, 92 * s);
}

// Images are added to the archive in this order, after the two layouts.
std::vector<ImageSpec> Images() {
  return {
      {"framework/update_bg.png", 1460, 1000, PaintUpdateBackground},
      {"framework/progress_back.png", 593, 10, [](cairo_t* cr) { PaintBar(cr, 593, 10, false, false); }},
      {"framework/progress_front.png", 593, 10, [](cairo_t* cr) { PaintBar(cr, 593, 10, true, false); }},
      {"framework/vscrollbar.png", 10, 242, PaintScrollThumb},
      {"framework/launch_update_frame.png", 8280, 360, PaintLaunchFrames},
      {"framework/launch_progress_back.png", 180, 12, [](cairo_t* cr) { PaintBar(cr, 180, 12, false, true); }},
      {"framework/launch_progress_front.png", 180, 12, [](cairo_t* cr) { PaintBar(cr, 180, 12, true, true); }},
      {"framework/cancel_btn.png", 136, 126, [](cairo_t* cr) { PaintThreeBandButton(cr, 136, 42, L"取消", false); }},
      {"framework/retry_btn.png", 136, 126, [](cairo_t* cr) { PaintThreeBandButton(cr, 136, 42, L"重试", true); }},
      {"framework/feedback.png", 72, 24, PaintFeedbackLink},
      {"framework/warning.png", 208, 18, PaintWarning},
      {"framework/failed_bg.png", 400, 252, PaintFailedBackground},
      {"framework/min_btn.png", 30, 90, [](cairo_t* cr) { PaintWindowButton(cr, false); }},
      {"framework/close_btn.png", 30, 90, [](cairo_t* cr) { PaintWindowButton(cr, true); }},
  };
}

// --- output -----------------------------------------------------------------------

void AppendPngBytes(png_structp png, png_bytep data, png_size_t length) {
  // The io pointer is the std::string handed to png_set_write_fn, so encoded bytes accumulate in
  // memory.
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Output goes straight into the string, so there is nothing to flush.
void FlushPng(png_structp) {}

// PNG with alpha, rows unfiltered: a little larger than adaptive filtering,
// but it decodes faster, and decoding is what the first frame waits for.
bool EncodePng(cairo_surface_t* surface, std::string& out) {
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // libpng reports errors by longjmp back to this point. The function then frees the structures
  // and returns false, and `out` may hold partial bytes.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  out.clear();
  png_set_write_fn(png, &out, AppendPngBytes, FlushPng);
  // Writes 8 bits per channel, RGBA, non-interlaced.
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  // The animation strip (three million pixels) inflates noticeably faster
  // from light compression; the smaller images do not care.
  png_set_compression_level(png, static_cast<long long>(w) * h > 2000000 ? 1 : 9);
  png_write_info(png, info);
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint32_t p;
      // cairo's ARGB32 pixel is a native-endian 32-bit word with alpha in the top byte. memcpy
      // reads it without assuming alignment.
      std::memcpy(&p, data + y * stride + x * 4, 4);
      const unsigned a = p >> 24;
      // cairo keeps colours multiplied by alpha; PNG keeps them straight.
      auto channel = [&](int shift) {
        const unsigned c = (p >> shift) & 0xFF;
        // Un-premultiplies with rounding: c=64, a=128 gives (16320+64)/128 = 128. The min caps any
        // result above 255, and fully transparent pixels become 0.
        return static_cast<unsigned char>(a == 0 ? 0 : std::min(255u, (c * 255 + a / 2) / a));
      };
      row[x * 4 + 0] = channel(16);
      row[x * 4 + 1] = channel(8);
      row[x * 4 + 2] = channel(0);
      row[x * 4 + 3] = static_cast<unsigned char>(a);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool RenderPng(const ImageSpec& spec, std::string& png) {
  // The new ARGB32 surface starts fully transparent, so unpainted areas stay see-through in the
  // PNG.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, spec.width, spec.height);
  cairo_t* cr = cairo_create(surface);
  spec.paint(cr);
  // cairo records drawing errors in the context instead of failing each call, so one status check
  // after painting covers the whole painter.
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  // Encoding runs only after a successful paint, and the surface is destroyed in every case.
  const bool written = ok && EncodePng(surface, png);
  cairo_surface_destroy(surface);
  return written;
}

// Reads the whole file in binary mode. It returns false only when the file cannot be opened.
bool ReadFile(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// Each zip step runs only when the one before returned ZIP_OK. Entries are deflated at best
// compression, with no extra fields or comment.
bool AddEntry(zipFile zf, const std::string& name, const std::string& bytes) {
  zip_fileinfo info{};
  // A fixed date keeps the archive's bytes the same from build to build.
  info.tmz_date.tm_year = 2020;
  info.tmz_date.tm_mon = 0;
  info.tmz_date.tm_mday = 1;
  return zipOpenNewFileInZip(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                             Z_BEST_COMPRESSION) == ZIP_OK &&
         zipWriteInFileInZip(zf, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK &&
         zipCloseFileInZip(zf) == ZIP_OK;
}

}  // namespace

int WriteIcons(const fs::path& folder, const std::vector<int>& sizes) {
  for (int size : sizes) {
    // A non-numeric size reaches this check as 0 from atoi and is rejected. Sizes written before
    // the failure stay on disk.
    if (size < 16 || size > 1024) {
      std::fprintf(stderr, "icon size %d is not one of 16 to 1024\n", size);
      return 1;
    }
    const ImageSpec spec{"vora-launcher.png", size, size, [size](cairo_t* cr) { PaintIcon(cr, size); }};
    std::string png;
    const std::string side = std::to_string(size);
    // For example, size 48 goes to <folder>/48x48/apps/vora-launcher.png.
    const fs::path file = folder / (side + "x" + side) / "apps" / spec.name;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary);
    if (!RenderPng(spec, png) || !out.write(png.data(), static_cast<std::streamsize>(png.size()))) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      return 1;
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  // The icon form needs a folder and at least one size. Anything else is treated as the package
  // form.
  if (argc >= 4 && std::strcmp(argv[1], "--icons") == 0) {
    std::vector<int> sizes;
    for (int i = 3; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    return WriteIcons(argv[2], sizes);
  }
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr,
                 "usage: %s <layout source folder> <output zip> [<folder for loose PNGs>]\n"
                 "       %s --icons <folder> <size>...\n",
                 argv[0], argv[0]);
    return 1;
  }
  const fs::path source = argv[1];
  const fs::path output = argv[2];
  const fs::path loose = argc == 4 ? fs::path(argv[3]) : fs::path();
  std::error_code ec;
  fs::create_directories(output.parent_path(), ec);
  // The archive is written under a ".part" name and renamed only after everything succeeded, so
  // the output name never holds a half-written archive.
  const fs::path partial = output.string() + ".part";

  zipFile zf = zipOpen(partial.string().c_str(), APPEND_STATUS_CREATE);
  if (!zf) {
    std::fprintf(stderr, "cannot create %s\n", partial.c_str());
    return 1;
  }
  bool ok = true;
  // Adds the layouts first, in a fixed order. A missing layout stops the loop, and a failed entry
  // leaves ok false.
  for (const char* layout : {"layout/MainWnd.xml", "layout/FailedDlg.xml"}) {
    std::string xml;
    if (!ReadFile(source / layout, xml)) {
      std::fprintf(stderr, "cannot read %s\n", (source / layout).c_str());
      ok = false;
      break;
    }
    ok = ok && AddEntry(zf, layout, xml);
  }
  // Stops at the first failure. The archive is still closed below, so the partial file can be
  // removed.
  for (const ImageSpec& spec : Images()) {
    if (!ok) break;
    std::string png;
    if (!RenderPng(spec, png)) {
      std::fprintf(stderr, "cannot draw %s\n", spec.name.c_str());
      ok = false;
      break;
    }
    ok = AddEntry(zf, spec.name, png);
    // Loose copies are written only for images that were added to the archive.
    if (ok && !loose.empty()) {
      const fs::path file = loose / spec.name;
      fs::create_directories(file.parent_path(), ec);
      std::ofstream(file, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
    }
  }
  // zipClose writes the archive's central directory, and a failure there also discards the partial
  // file.
  if (zipClose(zf, nullptr) != ZIP_OK) ok = false;
  if (!ok) {
    fs::remove(partial, ec);
    return 1;
  }
  // On POSIX, std::filesystem::rename replaces an existing output file in one step.
  fs::rename(partial, output, ec);
  if (ec) {
    std::fprintf(stderr, "cannot move %s into place: %s\n", output.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}
