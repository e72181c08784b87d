/*
 * Checks the layout package compiled into the launcher. Its bytes must equal the package file on
 * disk. It must hold both layouts and every image at a fixed pixel size. Its animation strip must
 * consist of 23 distinct 360×360 frames that do not touch. LayoutWindow then builds the main
 * window and the failure dialog from that package and renders them. The tests compare control
 * rectangles, fonts, texts and sample pixels with expected values.
 */
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "uikit/containers.h"
#include "uikit/render.h"
#include "uikit/resource_package.h"
#include "vora_launcher/wnd/builtin_package.h"
#include "vora_launcher/wnd/frame_image_ui.h"
#include "vora_launcher/wnd/launch_progress_ui.h"
#include "vora_launcher/wnd/update_progress_ui.h"
#include "window_test_util.h"

using uikit::Rect;
using window_test::LayoutWindow;

TEST(BuiltinPackage, EmbeddedArchiveHoldsBothLayoutsAndEveryImageAtItsSize) {
  // What the program carries is what the build drew.
  const auto embedded = vora_launcher::builtin_layout_package();
  // The embedded bytes must match the on-disk package byte for byte, so both come from the same
  // build.
  const std::string on_disk = test_support::read_file(window_test::BuiltinPackageFile());
  ASSERT_FALSE(on_disk.empty());
  ASSERT_EQ(embedded.size(), on_disk.size());
  // Each stored byte is cast to unsigned before comparing, since char may be signed.
  EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), on_disk.begin(),
                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));

  auto package = uikit::ResourcePackage::OpenZipInMemory(embedded, L"builtin");
  ASSERT_TRUE(package);
  for (const wchar_t* layout : {L"layout/MainWnd.xml", L"layout/FailedDlg.xml"}) {
    EXPECT_TRUE(package->Read(layout).has_value());
  }
  const struct {
    const wchar_t* name;
    // Expected width and height per image; the strip's 8280 is 23 frames × 360.
    int w, h;
  } images[] = {
      {L"framework/update_bg.png", 1460, 1000},
      {L"framework/progress_back.png", 593, 10},
      {L"framework/progress_front.png", 593, 10},
      {L"framework/vscrollbar.png", 10, 242},
      {L"framework/launch_update_frame.png", 8280, 360},
      {L"framework/launch_progress_back.png", 180, 12},
      {L"framework/launch_progress_front.png", 180, 12},
      {L"framework/cancel_btn.png", 136, 126},
      {L"framework/retry_btn.png", 136, 126},
      {L"framework/feedback.png", 72, 24},
      {L"framework/warning.png", 208, 18},
      {L"framework/failed_bg.png", 400, 252},
      {L"framework/min_btn.png", 30, 90},
      {L"framework/close_btn.png", 30, 90},
  };
  for (const auto& image : images) {
    const auto bytes = package->Read(image.name);
    ASSERT_TRUE(bytes.has_value());
    // Decoding proves each entry is a valid PNG, not just a present name.
    auto decoded = uikit::Image::DecodePng(*bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Width(), image.w);
    EXPECT_EQ(decoded->Height(), image.h);
  }
}

// 23 frames of 360 x 360: each stays inside its own square (so a source
// rectangle never shows a neighbour's edge), and the glow moves every frame.
TEST(BuiltinPackage, AnimationStripHasTwentyThreeSeparateMovingFrames) {
  auto package = uikit::ResourcePackage::OpenZipInMemory(vora_launcher::builtin_layout_package(), L"builtin");
  auto strip = uikit::Image::DecodePng(*package->Read(L"framework/launch_update_frame.png"));
  ASSERT_TRUE(strip);
  cairo_surface_t* s = strip->surface();
  for (int k = 0; k < 23; ++k) {
    for (int y = 0; y < 360; y += 7) {
      // The top byte of a pixel is alpha. Each frame's first and last columns, sampled every 7
      // rows, must be fully transparent.
      ASSERT_EQ(window_test::PixelAt(s, 360 * k, y) >> 24, 0u) << "frame " << k;
      ASSERT_EQ(window_test::PixelAt(s, 360 * k + 359, y) >> 24, 0u) << "frame " << k;
    }
    // Something is drawn in the middle of every frame.
    EXPECT_EQ(window_test::PixelAt(s, 360 * k + 180, 180) >> 24, 255u);
  }
  for (int k = 0; k + 1 < 23; ++k) {
    int differing = 0;
    for (int y = 0; y < 360; y += 3) {
      for (int x = 0; x < 360; x += 3) {
        // Samples every third pixel of two adjacent frames, 120 × 120 = 14400 points, and counts
        // the differences; more than 100 must differ.
        differing += window_test::PixelAt(s, 360 * k + x, y) != window_test::PixelAt(s, 360 * (k + 1) + x, y);
      }
    }
    EXPECT_GT(differing, 100) << "frames " << k << " and " << k + 1;
  }
}

TEST(BuiltinPackage, MainLayoutPlacesEveryControlWhereTheDesignSays) {
  LayoutWindow window(L"layout/MainWnd.xml");
  ASSERT_TRUE(window.Create(0, L"main", uikit::kWsOverlappedWindow, 0));
  auto& pm = window.GetPaintManager();
  // The layout's initial size is 730 × 500, and its caption strip is the top 60 rows.
  EXPECT_EQ(pm.GetInitSize(), (uikit::Size{730, 500}));
  EXPECT_EQ(pm.GetCaptionRect(), (Rect{0, 0, 0, 60}));
  EXPECT_TRUE(pm.IsLayered());
  // Expected sizes for font ids 0 to 6 in order; only id 4 is bold.
  const int sizes[] = {20, 26, 28, 18, 12, 16, 14};
  for (int id = 0; id < 7; ++id) {
    EXPECT_EQ(pm.GetFont(id).size, sizes[id]);
    EXPECT_EQ(pm.GetFont(id).bold, id == 4);
    EXPECT_EQ(pm.GetFont(id).face, L"微软雅黑");
  }
  ASSERT_NE(window.FindControl(L"MainTab")->GetInterface(L"TabLayout"), nullptr);
  EXPECT_NE(window.FindControl(L"dl_progress")->GetInterface(L"UpdateProgress"), nullptr);
  EXPECT_NE(window.FindControl(L"content")->GetInterface(L"RichEdit"), nullptr);
  EXPECT_FALSE(window.FindControl(L"content")->IsEnabled());

  // Page 0, window pixels at 96 DPI (the inner layout sits at 30,30).
  cairo_surface_destroy(pm.Render());
  const struct {
    const wchar_t* name;
    Rect rect;
  } page0[] = {
      {L"update_title", {86, 120, 366, 142}},
      {L"percent_text", {66, 350, 196, 368}},
      {L"dl_progress", {68, 392, 661, 402}},
      {L"content", {86, 155, 417, 326}},
  };
  for (const auto& c : page0) EXPECT_EQ(window.FindControl(c.name)->GetPos(), c.rect) << c.name;
  EXPECT_EQ(window.FindControl(L"update_title")->GetText(), L"更新中，请耐心等待…");

  // Page 1's controls need another Render before their positions are read.
  static_cast<uikit::CTabLayoutUI*>(window.FindControl(L"MainTab"))->SelectItem(1);
  cairo_surface_destroy(pm.Render());
  const struct {
    const wchar_t* name;
    Rect rect;
  } page1[] = {
      {L"launch_frame", {0, 0, 180, 180}},
      {L"launch_percent_text", {0, 90, 180, 106}},
      {L"launch_progress", {45, 116, 135, 122}},
  };
  for (const auto& c : page1) EXPECT_EQ(window.FindControl(c.name)->GetPos(), c.rect) << c.name;
  window.DestroyWindow();
}

TEST(BuiltinPackage, FailureDialogLayout) {
  LayoutWindow window(L"layout/FailedDlg.xml");
  ASSERT_TRUE(window.Create(0, L"dialog", 0, 0));
  auto& pm = window.GetPaintManager();
  EXPECT_EQ(pm.GetInitSize(), (uikit::Size{328, 180}));
  // No drag area.
  EXPECT_TRUE(pm.GetCaptionRect().IsEmpty());
  for (int id = 0; id < 7; ++id) EXPECT_FALSE(pm.GetFont(id).bold);
  cairo_surface_t* frame = pm.Render();
  const struct {
    const wchar_t* name;
    Rect rect;
  } controls[] = {
      {L"feedback_btn", {232, 19, 304, 43}},
      {L"cancel_btn", {24, 114, 160, 156}},
      {L"retry_btn", {168, 114, 304, 156}},
  };
  for (const auto& c : controls) {
    EXPECT_EQ(window.FindControl(c.name)->GetPos(), c.rect) << c.name;
    EXPECT_EQ(window.FindControl(c.name)->GetClass(), L"ButtonUI");
  }
  // The background colour where nothing else is drawn.
  EXPECT_EQ(window_test::PixelAt(frame, 300, 100), 0xFF263040u);
  // The retry button's blue.
  const uikit::Color retry = window_test::PixelAt(frame, 175, 135);
  // The low byte is blue. Above 0xC0 at (175,135), inside retry_btn's 168–304 × 114–156, means a
  // strong blue.
  EXPECT_GT(retry & 0xFF, 0xC0u);
  cairo_surface_destroy(frame);
  window.DestroyWindow();
}
