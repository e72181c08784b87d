/*
 * Tests the rendering helpers. It covers parsing of image descriptions and colours, nine-slice
 * drawing with scale and fade, cropping to a source rectangle, PNG decoding, fontconfig fallback
 * for missing faces, and text layout. Test images are made with MakePng, drawn onto ARGB32
 * canvases, and read back pixel by pixel with PixelAt and Near.
 */
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include "kit_test_util.h"
#include "support/log_capture.h"
#include "uikit/font.h"
#include "uikit/render.h"

using kit_test::Near;
using kit_test::PixelAt;
using uikit::ImageDescription;
using uikit::Rect;

TEST(ImageDescription, ParsesTheFormsLayoutsUse) {
  struct Case {
    const wchar_t* text;
    bool ok;
    const wchar_t* file;
    bool has_source;
    Rect source;
    Rect corner;
    int fade;
  };
  // fade is clamped to 0..255 (999 becomes 255, -5 becomes 0). A bare path is trimmed and taken as
  // the file. Without a file the parse fails, although a source given alongside is still stored.
  const Case cases[] = {
      {L"framework/a.png", true, L"framework/a.png", false, {}, {}, 255},
      {L"  framework/a.png ", true, L"framework/a.png", false, {}, {}, 255},
      {L"file='framework/launch.png' source='0,0,360,360' fade='255'", true, L"framework/launch.png", true,
       {0, 0, 360, 360}, {}, 255},
      {L"file='framework/vscrollbar.png' corner='4,4,4,4' fade='150'", true, L"framework/vscrollbar.png", false,
       {}, {4, 4, 4, 4}, 150},
      {L"file=\"b.png\" source=\"0,42,136,84\"", true, L"b.png", true, {0, 42, 136, 84}, {}, 255},
      {L"file='c.png' fade='999'", true, L"c.png", false, {}, {}, 255},
      {L"file='c.png' fade='-5'", true, L"c.png", false, {}, {}, 0},
      {L"source='0,0,1,1'", false, L"", true, {0, 0, 1, 1}, {}, 255},
      {L"", false, L"", false, {}, {}, 255},
      {L"file='unterminated", false, L"", false, {}, {}, 255},
  };
  for (const Case& c : cases) {
    // The trace labels each case by the length of its text.
    SCOPED_TRACE(testing::Message() << "text: " << std::wstring(c.text).size());
    ImageDescription d;
    EXPECT_EQ(uikit::ParseImageDescription(c.text, d), c.ok);
    EXPECT_EQ(d.file, c.file);
    EXPECT_EQ(d.has_source, c.has_source);
    // The source rectangle is compared only when the description set one.
    if (c.has_source) {
      EXPECT_EQ(d.source, c.source);
    }
    EXPECT_EQ(d.corner, c.corner);
    EXPECT_EQ(d.fade, c.fade);
  }
}

TEST(Colors, ParseTheLayoutForms) {
  uikit::Color c = 0;
  // Accepted forms are #AARRGGBB, #RRGGBB (alpha becomes FF) and 0xAARRGGBB; five digits or
  // non-hex digits are rejected.
  EXPECT_TRUE(uikit::ParseColor(L"#ff263040", c));
  EXPECT_EQ(c, 0xFF263040u);
  EXPECT_TRUE(uikit::ParseColor(L"#FFFFFFFF", c));
  EXPECT_EQ(c, 0xFFFFFFFFu);
  EXPECT_TRUE(uikit::ParseColor(L"#102030", c));
  EXPECT_EQ(c, 0xFF102030u);
  EXPECT_TRUE(uikit::ParseColor(L"0x80000000", c));
  EXPECT_EQ(c, 0x80000000u);
  EXPECT_FALSE(uikit::ParseColor(L"red", c));
  EXPECT_FALSE(uikit::ParseColor(L"#12345", c));
  EXPECT_FALSE(uikit::ParseColor(L"#GG263040", c));
}

namespace {

// A 10 x 10 image: a 2-pixel red frame around white.
std::shared_ptr<uikit::Image> FramedImage() {
  // The red fill is covered by a white 6 x 6 square from (2,2) to (8,8), which leaves a 2-pixel
  // red frame.
  const std::string png = kit_test::MakePng(10, 10, 0xFFFF0000u, [](cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 2, 2, 6, 6);
    cairo_fill(cr);
  });
  return uikit::Image::DecodePng(png);
}

struct Canvas {
  // surface is declared before cr, so it is initialised first and the context is created on a
  // valid surface.
  Canvas(int w, int h) : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), cr(cairo_create(surface)) {}
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  cairo_surface_t* surface;
  cairo_t* cr;
};

}  // namespace

// Nine-slice: the frame keeps its width however far the middle stretches.
TEST(DrawImage, CornersStayUnstretched) {
  auto image = FramedImage();
  ASSERT_TRUE(image);
  Canvas canvas(60, 30);
  // The arguments after the image are the destination, the source rectangle, the corner margins,
  // the scale in percent and the fade; x=1 falls in the 2-pixel left margin and x=3 just past it.
  uikit::render::DrawImage(canvas.cr, *image, {0, 0, 60, 30}, {0, 0, 10, 10}, {2, 2, 2, 2}, 100, 255);
  EXPECT_TRUE(Near(PixelAt(canvas.surface, 1, 15), 0xFFFF0000u));   // left edge
  EXPECT_TRUE(Near(PixelAt(canvas.surface, 58, 15), 0xFFFF0000u));  // right edge
  EXPECT_TRUE(Near(PixelAt(canvas.surface, 30, 1), 0xFFFF0000u));   // top edge
  EXPECT_TRUE(Near(PixelAt(canvas.surface, 3, 15), 0xFFFFFFFFu));   // just inside: white
  EXPECT_TRUE(Near(PixelAt(canvas.surface, 56, 27), 0xFFFFFFFFu));
  EXPECT_TRUE(Near(PixelAt(canvas.surface, 30, 15), 0xFFFFFFFFu));

  // Without corners the whole image stretches: the frame grows to 12 pixels.
  Canvas plain(60, 60);
  // Stretching 10 pixels to 60 is a factor of 6, so the 2-pixel frame becomes 12 and x=8 is still
  // red.
  uikit::render::DrawImage(plain.cr, *image, {0, 0, 60, 60}, {0, 0, 10, 10}, {}, 100, 255);
  EXPECT_TRUE(Near(PixelAt(plain.surface, 8, 30), 0xFFFF0000u));
}

// At 200 % the margins are drawn twice as wide; a destination narrower than
// both margins shrinks them instead of drawing them over each other.
TEST(DrawImage, CornersFollowTheScaleAndShrinkToFit) {
  auto image = FramedImage();
  Canvas scaled(60, 30);
  // At 200 % the margins are 4 pixels: x=3 is red and x=5 is white.
  uikit::render::DrawImage(scaled.cr, *image, {0, 0, 60, 30}, {0, 0, 10, 10}, {2, 2, 2, 2}, 200, 255);
  EXPECT_TRUE(Near(PixelAt(scaled.surface, 3, 15), 0xFFFF0000u));
  EXPECT_TRUE(Near(PixelAt(scaled.surface, 5, 15), 0xFFFFFFFFu));

  Canvas narrow(2, 20);
  // The margins need 2 + 2 pixels but the destination has only 2 columns, so each margin shrinks
  // to one column and both columns are red.
  uikit::render::DrawImage(narrow.cr, *image, {0, 0, 2, 20}, {0, 0, 10, 10}, {2, 2, 2, 2}, 100, 255);
  EXPECT_TRUE(Near(PixelAt(narrow.surface, 0, 10), 0xFFFF0000u));
  EXPECT_TRUE(Near(PixelAt(narrow.surface, 1, 10), 0xFFFF0000u));
}

TEST(DrawImage, SourceRectangleAndFade) {
  // Left half green, right half blue.
  const std::string png = kit_test::MakePng(20, 10, 0xFF00FF00u, [](cairo_t* cr) {
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, 10, 0, 10, 10);
    cairo_fill(cr);
  });
  auto image = uikit::Image::DecodePng(png);
  ASSERT_TRUE(image);
  Canvas canvas(10, 10);
  // Source 10,0,20,10 picks out the blue right half and draws it unscaled, so every pixel is
  // exactly opaque blue.
  uikit::render::DrawImage(canvas.cr, *image, {0, 0, 10, 10}, {10, 0, 20, 10}, {}, 100, 255);
  EXPECT_EQ(PixelAt(canvas.surface, 0, 0), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(canvas.surface, 9, 9), 0xFF0000FFu);

  Canvas faded(10, 10);
  // On the transparent canvas, fade 128 leaves an alpha of about 128.
  uikit::render::DrawImage(faded.cr, *image, {0, 0, 10, 10}, {0, 0, 10, 10}, {}, 100, 128);
  const uikit::Color c = PixelAt(faded.surface, 5, 5);
  EXPECT_NEAR(static_cast<int>(c >> 24), 128, 2);
}

TEST(DecodePng, RefusesWhatIsNotPng) {
  // Foreign bytes, an empty string and a PNG cut in half must all yield null.
  EXPECT_EQ(uikit::Image::DecodePng("GIF89a not a png"), nullptr);
  EXPECT_EQ(uikit::Image::DecodePng(""), nullptr);
  const std::string png = kit_test::MakePng(4, 4, 0xFF000000u);
  EXPECT_EQ(uikit::Image::DecodePng(png.substr(0, png.size() / 2)), nullptr);
}

// The launcher's layouts name Windows faces; they must land on an installed
// font that has the Chinese characters the windows show.
TEST(Fonts, MissingFacesFallBackToAFontWithChineseGlyphs) {
  // The list holds two named faces and one that cannot exist; each must resolve to a family whose
  // best fontconfig match covers both test characters.
  for (const wchar_t* face : {L"微软雅黑", L"Microsoft Yahei", L"No Such Face 12345"}) {
    const std::string family = uikit::ResolveFontFamily(face);
    ASSERT_FALSE(family.empty());
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
    // These are fontconfig's matching steps in order: apply configuration rules, fill in defaults,
    // then pick the closest installed font.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    ASSERT_NE(match, nullptr);
    FcCharSet* charset = nullptr;
    ASSERT_EQ(FcPatternGetCharSet(match, FC_CHARSET, 0, &charset), FcResultMatch);
    EXPECT_TRUE(FcCharSetHasChar(charset, 0x66F4)) << family;  // 更
    EXPECT_TRUE(FcCharSetHasChar(charset, 0x65B0)) << family;  // 新
    FcPatternDestroy(match);
    FcPatternDestroy(pattern);
  }
}

// A machine without a CJK font is told so once, with the packages to install.
TEST(Fonts, AMachineWithoutChineseFontsIsWarned) {
  {
    test_support::LogCapture log;
    EXPECT_TRUE(uikit::CheckChineseFont());  // scripts/install-deps installs one
    EXPECT_EQ(log.count("WARN", "font"), 0);
  }
  // A configuration without any font directory stands for such a machine.
  FcConfig* saved = FcConfigReference(nullptr);
  FcConfig* empty = FcConfigCreate();
  ASSERT_TRUE(FcConfigBuildFonts(empty));
  ASSERT_TRUE(FcConfigSetCurrent(empty));
  {
    test_support::LogCapture log;
    EXPECT_FALSE(uikit::CheckChineseFont());
    EXPECT_EQ(log.count("WARN", "fonts-wqy-microhei or fonts-noto-cjk"), 1) << log.text();
  }
  // The original configuration is made current again before the extra references are dropped.
  FcConfigSetCurrent(saved);
  FcConfigDestroy(saved);
  FcConfigDestroy(empty);
}

TEST(DrawText, StaysInsideItsRectangleAndHonoursAlignment) {
  uikit::FontSpec font{L"微软雅黑", 14, false, false, false};
  Canvas canvas(200, 40);
  // White text is drawn centred both ways within 10,10,190,30 on a transparent 200 x 40 canvas.
  uikit::render::DrawText(canvas.cr, font, 14, L"正在更新中...55.0%", {10, 10, 190, 30}, 0xFFFFFFFFu,
                          uikit::kTextCenter | uikit::kTextVCenter);
  int inside = 0, outside = 0, left_half = 0, right_half = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 200; ++x) {
      // Pixels with zero alpha were untouched, so only ink is counted.
      if ((PixelAt(canvas.surface, x, y) >> 24) == 0) continue;
      const bool in = x >= 10 && x < 190 && y >= 10 && y < 30;
      (in ? inside : outside)++;
      (x < 100 ? left_half : right_half)++;
    }
  }
  EXPECT_GT(inside, 100);
  EXPECT_EQ(outside, 0);
  // Centred: ink on both sides of the middle, roughly balanced.
  EXPECT_GT(left_half, inside / 4);
  EXPECT_GT(right_half, inside / 4);

  const uikit::Size one_line = uikit::render::MeasureText(font, 14, L"更新", 0);
  // Forty characters in a 100-pixel width must wrap to at least four lines.
  const uikit::Size wrapped = uikit::render::MeasureText(font, 14, std::wstring(40, L'更'), 100);
  EXPECT_GT(one_line.cx, 20);
  EXPECT_GE(wrapped.cy, one_line.cy * 4);
}
