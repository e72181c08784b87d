// Renders both pages of the main window and the failure dialog from the
// built-in package the way they look mid-update, checks that the parts sit
// where the layout puts them, and writes the frames to build/snapshots so
// anyone can look at them.

#include <gtest/gtest.h>

#include "uikit/containers.h"
#include "uikit/rich_edit.h"
#include "vora_launcher/wnd/frame_image_ui.h"
#include "vora_launcher/wnd/launch_progress_ui.h"
#include "vora_launcher/wnd/update_progress_ui.h"
#include "window_test_util.h"

using window_test::LayoutWindow;
using window_test::PixelAt;

namespace {

constexpr wchar_t kNotes[] =
    L"本次更新内容：\r\n"
    L"1. 新增多条加速线路，高峰时段更稳定\r\n"
    L"2. 优化启动速度，减少等待时间\r\n"
    L"3. 修复部分网络环境下无法登录的问题\r\n"
    L"4. 改进游戏识别，支持更多新游戏\r\n"
    L"5. 界面细节优化\r\n"
    L"6. 修复已知问题，提升稳定性\r\n"
    L"7. 新增夜间模式，保护视力\r\n"
    L"8. 支持自动选择最快的节点\r\n"
    L"9. 下载速度显示更准确\r\n"
    L"10. 安装包体积更小";

void Tick(uikit::CControlUI* control, unsigned id) {
  uikit::TEventUI event{uikit::UiEvent::kTimer, control, {}, id, 0};
  control->Event(event);
}

void Save(cairo_surface_t* frame, const char* name) {
  const auto path = window_test::SnapshotDir() / name;
  ASSERT_EQ(cairo_surface_write_to_png(frame, path.c_str()), CAIRO_STATUS_SUCCESS) << path;
}

// Fraction of pixels in `r` whose colour differs clearly from `background`.
double Ink(cairo_surface_t* frame, uikit::Rect r, uikit::Color background) {
  int ink = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) ink += !window_test::Near(PixelAt(frame, x, y), background, 40);
  }
  return static_cast<double>(ink) / (r.Width() * r.Height());
}

}  // namespace

TEST(PageRendering, UpdatePageMidUpdate) {
  for (int dpi : {96, 192}) {
    LayoutWindow window(L"layout/MainWnd.xml");
    ASSERT_TRUE(window.Create(0, L"update", uikit::kWsOverlappedWindow, 0));
    auto& pm = window.GetPaintManager();
    pm.SetDPI(dpi);
    const int s = pm.GetScale() / 100;
    window.FindControl(L"content")->SetText(kNotes);
    auto* bar = static_cast<UpdateProgressUI*>(window.FindControl(L"dl_progress"));
    bar->BindText();
    bar->Start();
    bar->SetProgress(1000, 550);
    Tick(bar, UpdateProgressUI::kTimerId);
    window.ShowWindow();
    cairo_surface_t* frame = pm.Render();
    ASSERT_EQ(cairo_image_surface_get_width(frame), 730 * s);
    // Ten notes are more than the area holds: the scroll bar shows.
    EXPECT_TRUE(static_cast<uikit::CRichEditUI*>(window.FindControl(L"content"))->GetVerticalScrollBar()->IsVisible());
    Save(frame, dpi == 96 ? "update_page.png" : "update_page_200.png");

    // Outside the panel the window is see-through; inside it is opaque.
    EXPECT_LT(PixelAt(frame, 2 * s, 2 * s) >> 24, 0x40u);
    EXPECT_EQ(PixelAt(frame, 300 * s, 440 * s) >> 24, 0xFFu);
    const uikit::Color panel = PixelAt(frame, 300 * s, 440 * s);
    // The bar's done part (55 % of 593 from x = 68) is green, the rest dark.
    const uikit::Color done = PixelAt(frame, 200 * s, 397 * s);
    const uikit::Color rest = PixelAt(frame, 600 * s, 397 * s);
    EXPECT_GT((done >> 8) & 0xFF, 0x90u);
    EXPECT_LT((rest >> 8) & 0xFF, 0x60u);
    // Text where the percentage, the title and the notes are; none beside them.
    EXPECT_GT(Ink(frame, {66 * s, 350 * s, 196 * s, 368 * s}, panel), 0.05);
    EXPECT_GT(Ink(frame, {86 * s, 120 * s, 366 * s, 142 * s}, panel), 0.05);
    EXPECT_GT(Ink(frame, {86 * s, 155 * s, 410 * s, 326 * s}, panel), 0.03);
    EXPECT_LT(Ink(frame, {200 * s, 345 * s, 400 * s, 370 * s}, panel), 0.01);
    cairo_surface_destroy(frame);
    window.DestroyWindow();
  }
}

TEST(PageRendering, LaunchPageMidDownload) {
  LayoutWindow window(L"layout/MainWnd.xml");
  ASSERT_TRUE(window.Create(0, L"launch", uikit::kWsOverlappedWindow, 0));
  auto* tabs = static_cast<uikit::CTabLayoutUI*>(window.FindControl(L"MainTab"));
  tabs->SelectItem(1);
  window.ResizeClient(180, 180);
  auto* frame_image = static_cast<FrameImageUI*>(window.FindControl(L"launch_frame"));
  frame_image->CenterInWindow();
  frame_image->Play(true);
  for (int i = 0; i < 7; ++i) Tick(frame_image, FrameImageUI::kTimerId);
  auto* bar = static_cast<LaunchProgressUI*>(window.FindControl(L"launch_progress"));
  bar->BindText();
  bar->Start();
  bar->SetProgress(1000, 450);
  Tick(bar, LaunchProgressUI::kTimerId);
  window.ShowWindow();
  cairo_surface_t* frame = window.GetPaintManager().Render();
  Save(frame, "launch_page.png");
  // Corners outside the hexagon are see-through; its middle is opaque.
  EXPECT_EQ(PixelAt(frame, 1, 1) >> 24, 0u);
  EXPECT_EQ(PixelAt(frame, 90, 140) >> 24, 0xFFu);
  // The bar's done part (55 % of 90 from x = 45) is lime.
  const uikit::Color done = PixelAt(frame, 60, 119);
  EXPECT_GT((done >> 8) & 0xFF, 0xB0u);
  cairo_surface_destroy(frame);
  window.DestroyWindow();
}

TEST(PageRendering, FailureDialog) {
  LayoutWindow window(L"layout/FailedDlg.xml");
  window.SetClassName(L"update_failed_wnd");
  ASSERT_TRUE(window.Create(0, L"update_failed_wnd", 0, 0));
  window.ShowWindow();
  cairo_surface_t* frame = window.GetPaintManager().Render();
  Save(frame, "failed_dialog.png");
  const uikit::Color bg = 0xFF263040u;
  EXPECT_GT(Ink(frame, {24, 16, 124, 40}, bg), 0.05);    // 温馨提示
  EXPECT_GT(Ink(frame, {24, 73, 232, 91}, bg), 0.05);    // the warning line
  EXPECT_GT(Ink(frame, {232, 19, 304, 43}, bg), 0.05);   // the link
  EXPECT_GT(Ink(frame, {168, 114, 304, 156}, bg), 0.8);  // the blue retry button
  EXPECT_LT(Ink(frame, {24, 95, 300, 110}, bg), 0.01);   // nothing between
  cairo_surface_destroy(frame);
  window.DestroyWindow();
}
