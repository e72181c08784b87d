/*
 * Checks that an XML layout becomes a window and control tree. The fixture writes kLayout and a
 * scroll-thumb image into a zip, then creates a TestWindow whose builder callback is
 * GaugeCallback. The tests cover window attributes and fonts, float and stacked layout, DPI
 * scaling, tab pages, painting, rejected layouts and inline attribute lists.
 */
#include <gtest/gtest.h>

#include "kit_test_util.h"
#include "support/log_capture.h"
#include "uikit/button.h"
#include "uikit/containers.h"
#include "uikit/progress.h"
#include "uikit/rich_edit.h"

using kit_test::TestWindow;
using uikit::Rect;

namespace {

// Gauge and Mystery are tags the kit does not build itself, and sparkle is an attribute it does
// not know; the Default entry gives every VScrollBar a width and a thumb image.
const char kLayout[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="300,200" mininfo="0,0" caption="0,0,0,30" bktrans="true">
  <Font id="0" name="微软雅黑" size="20" bold="true"/>
  <Font id="1" name="微软雅黑" size="12"/>
  <Default name="VScrollBar" value="width=&quot;5&quot; showbutton1=&quot;false&quot; thumbnormalimage=&quot;file='thumb.png' corner='2,2,2,2'&quot;"/>
  <TabLayout name="tabs" selectedid="0">
    <VerticalLayout name="page0" bkcolor="#FF102030">
      <VerticalLayout float="true" pos="20,10,220,110" name="inner">
        <Text name="fixed_a" height="30" text="a"/>
        <Text name="flex_b" text="b"/>
        <Text name="flex_c" text="c"/>
        <Text name="fixed_d" height="10" text="d"/>
      </VerticalLayout>
      <Button name="ok" float="true" pos="200,150,280,180" text="OK" sparkle="very"/>
      <Gauge name="gauge" float="true" pos="10,150,110,160"/>
      <Mystery name="mystery"><Button name="lost"/></Mystery>
      <RichEdit name="notes" float="true" pos="10,40,110,90" vscrollbar="true" font="1"/>
    </VerticalLayout>
    <VerticalLayout name="page1">
      <Label name="only_on_page1" float="true" pos="0,0,300,200"/>
    </VerticalLayout>
  </TabLayout>
</Window>)";

// Makes progress bars for "Gauge", nothing for other tags; records what it was asked.
class GaugeCallback : public uikit::IDialogBuilderCallback {
 public:
  // Returning null for a tag makes the builder drop that element and its children, as the Mystery
  // checks below show.
  uikit::CControlUI* CreateControl(const std::wstring& tag) override {
    asked.push_back(tag);
    return tag == L"Gauge" ? new uikit::CProgressUI() : nullptr;
  }
  std::vector<std::wstring> asked;
};

struct LayoutFixture : testing::Test {
  void SetUp() override {
    // thumb.png is the image named by the VScrollBar default style.
    auto config = kit_test::WritePackage(dir, kLayout, {{"thumb.png", kit_test::MakePng(10, 40, 0xFFFFFFFFu)}});
    // The callback must be set before Create, because the layout is parsed while the window is
    // created.
    config.callback = &callback;
    window = std::make_unique<TestWindow>(config);
    // SetUp must be able to read the package from `dir` here.
    ASSERT_TRUE(window->Create(0, L"layout", uikit::kWsOverlappedWindow, 0));
  }
  void TearDown() override {
    // The check avoids destroying a window twice when a test has already closed it.
    if (window->IsWindow()) window->DestroyWindow();
  }
  // Members are destroyed in reverse order, so the window goes before the callback it uses and the
  // directory holding its package.
  test_support::TempDir dir{"layout"};
  GaugeCallback callback;
  std::unique_ptr<TestWindow> window;
};

}  // namespace

TEST_F(LayoutFixture, WindowAttributesFontsAndCallbackTags) {
  auto& pm = window->GetPaintManager();
  EXPECT_EQ(window->inits, 1);
  EXPECT_EQ(pm.GetInitSize(), (uikit::Size{300, 200}));
  EXPECT_EQ(window->GetWindowRect().Width(), 300);
  EXPECT_EQ(window->GetWindowRect().Height(), 200);
  // bktrans="true" in the layout makes the window layered.
  EXPECT_TRUE(pm.IsLayered());
  EXPECT_EQ(pm.GetCaptionRect(), (Rect{0, 0, 0, 30}));
  EXPECT_EQ(pm.GetFont(0).size, 20);
  EXPECT_TRUE(pm.GetFont(0).bold);
  EXPECT_EQ(pm.GetFont(1).face, L"微软雅黑");
  EXPECT_FALSE(pm.GetFont(1).bold);
  // Only tags the kit does not know reach the callback.
  EXPECT_EQ(callback.asked, (std::vector<std::wstring>{L"Gauge", L"Mystery"}));
  EXPECT_NE(window->FindControl(L"gauge"), nullptr);
  EXPECT_NE(window->FindControl(L"gauge")->GetInterface(L"Progress"), nullptr);
  // An unknown tag is skipped with everything inside it.
  EXPECT_EQ(window->FindControl(L"mystery"), nullptr);
  EXPECT_EQ(window->FindControl(L"lost"), nullptr);
  EXPECT_EQ(window->FindControl(L"nothing"), nullptr);
  EXPECT_EQ(window->FindControl(L"ok")->GetText(), L"OK");
  EXPECT_EQ(window->FindControl(L"ok")->GetClass(), L"ButtonUI");
  // The default style reached the text area's scroll bar.
  auto* notes = static_cast<uikit::CRichEditUI*>(window->FindControl(L"notes"));
  ASSERT_NE(notes->GetVerticalScrollBar(), nullptr);
  // The width of 5 comes from the Default VScrollBar entry, because the RichEdit element sets no
  // scroll-bar width itself.
  EXPECT_EQ(notes->GetVerticalScrollBar()->GetFixedWidth(), 5);
}

TEST_F(LayoutFixture, FloatsSitAtTheirOffsetAndStacksShareTheRest) {
  auto& pm = window->GetPaintManager();
  // Controls get their positions only during layout, which Render triggers; the returned frame is
  // not needed.
  cairo_surface_destroy(pm.Render());  // lays out
  // page0 starts at the window origin, so the float pos values also match the on-screen
  // coordinates.
  EXPECT_EQ(window->FindControl(L"inner")->GetPos(), (Rect{20, 10, 220, 110}));
  EXPECT_EQ(window->FindControl(L"ok")->GetPos(), (Rect{200, 150, 280, 180}));
  // 100 pixels: 30 and 10 fixed, the other 60 shared by the two others.
  EXPECT_EQ(window->FindControl(L"fixed_a")->GetPos(), (Rect{20, 10, 220, 40}));
  EXPECT_EQ(window->FindControl(L"flex_b")->GetPos(), (Rect{20, 40, 220, 70}));
  EXPECT_EQ(window->FindControl(L"flex_c")->GetPos(), (Rect{20, 70, 220, 100}));
  EXPECT_EQ(window->FindControl(L"fixed_d")->GetPos(), (Rect{20, 100, 220, 110}));
}

TEST_F(LayoutFixture, DpiScalesTheWindowLengthsAndFixedSizes) {
  auto& pm = window->GetPaintManager();
  EXPECT_EQ(pm.GetScale(), 100);
  // 192 DPI over the base 96 is 200 %, so the 300 x 200 window becomes 600 x 400 and ok's
  // 200,150,280,180 becomes 400,300,560,360.
  pm.SetDPI(192);
  EXPECT_EQ(pm.GetScale(), 200);
  EXPECT_EQ(pm.ScaleValue(45), 90);
  EXPECT_EQ(window->GetWindowRect().Width(), 600);
  EXPECT_EQ(window->GetWindowRect().Height(), 400);
  cairo_surface_t* frame = pm.Render();
  EXPECT_EQ(cairo_image_surface_get_width(frame), 600);
  cairo_surface_destroy(frame);
  uikit::CControlUI* ok = window->FindControl(L"ok");
  EXPECT_EQ(ok->GetPos(), (Rect{400, 300, 560, 360}));
  // Fixed sizes are reported scaled and set unscaled.
  EXPECT_EQ(ok->GetFixedWidth(), 160);
  // The setter takes unscaled values; after the next layout {10, 20} lands at 20,40 under the 200
  // % scale.
  ok->SetFixedXY({10, 20});
  EXPECT_EQ(ok->GetFixedXY(), (uikit::Size{10, 20}));
  cairo_surface_destroy(pm.Render());
  EXPECT_EQ(ok->GetPos().left, 20);
  EXPECT_EQ(ok->GetPos().top, 40);

  // 120 / 96 gives 125 %: 300 becomes 375 and ok's width of 80 becomes 100.
  pm.SetDPI(120);  // 125 %
  EXPECT_EQ(pm.GetScale(), 125);
  EXPECT_EQ(window->GetWindowRect().Width(), 375);
  EXPECT_EQ(ok->GetFixedWidth(), 100);
}

TEST_F(LayoutFixture, TabShowsOnePageAtATime) {
  // GetInterface returns the TabLayout view of the control, or null if it has none, which the next
  // assert checks.
  auto* tabs = static_cast<uikit::CTabLayoutUI*>(window->FindControl(L"tabs")->GetInterface(L"TabLayout"));
  ASSERT_NE(tabs, nullptr);
  auto& pm = window->GetPaintManager();
  cairo_surface_destroy(pm.Render());
  EXPECT_EQ(tabs->GetCurSel(), 0);
  EXPECT_TRUE(window->FindControl(L"page0")->IsVisible());
  EXPECT_FALSE(window->FindControl(L"page1")->IsVisible());
  // The point (240, 160) lies inside ok's rectangle 200..280 by 150..180.
  EXPECT_EQ(pm.FindControl(uikit::Point{240, 160}), window->FindControl(L"ok"));

  EXPECT_TRUE(tabs->SelectItem(1));
  cairo_surface_destroy(pm.Render());
  EXPECT_FALSE(window->FindControl(L"page0")->IsVisible());
  // With page0 hidden, the same point now hits the label that covers all of page1.
  EXPECT_EQ(pm.FindControl(uikit::Point{240, 160}), window->FindControl(L"only_on_page1"));
  // With two pages, index 2 and index -1 are both out of range; they are refused and the selection
  // stays at 1.
  EXPECT_FALSE(tabs->SelectItem(2));
  EXPECT_FALSE(tabs->SelectItem(-1));
  EXPECT_EQ(tabs->GetCurSel(), 1);
}

TEST_F(LayoutFixture, PaintsBackgroundsButtonsAndText) {
  auto& pm = window->GetPaintManager();
  cairo_surface_t* frame = pm.Render();
  // Page 0 background colour everywhere the page draws nothing else.
  EXPECT_EQ(kit_test::PixelAt(frame, 150, 195), 0xFF102030u);
  // The button's text is drawn in the window's default colour (black) inside it.
  int ink = 0;
  // Counts the pixels inside ok's rectangle that differ from the page background, which is the
  // only colour the page itself paints.
  for (int y = 150; y < 180; ++y) {
    for (int x = 200; x < 280; ++x) ink += kit_test::PixelAt(frame, x, y) != 0xFF102030u;
  }
  EXPECT_GT(ink, 10);
  cairo_surface_destroy(frame);
}

TEST(Layout, BrokenLayoutsGiveNoControlAndLogWhy) {
  test_support::LogCapture log;
  uikit::CPaintManagerUI pm;
  // Each input fails at a different stage: unclosed XML, a root other than Window, and a Window
  // with no control inside. Each stage logs one distinct error.
  EXPECT_EQ(uikit::CDialogBuilder::CreateFromText("<Window><Unclosed></Window>", &pm, nullptr), nullptr);
  EXPECT_EQ(uikit::CDialogBuilder::CreateFromText("<Layout/>", &pm, nullptr), nullptr);
  EXPECT_EQ(uikit::CDialogBuilder::CreateFromText("<Window size=\"1,1\"/>", &pm, nullptr), nullptr);
  EXPECT_EQ(log.count("ERROR", "not XML"), 1);
  EXPECT_EQ(log.count("ERROR", "no Window element"), 1);
  EXPECT_EQ(log.count("ERROR", "no control"), 1);
}

TEST(Layout, UnknownAttributesAreIgnoredAndAttributeListsApply) {
  uikit::CButtonUI button;
  // Double and single quotes are both accepted, and the unknown glitter is skipped; pos 1,2,11,22
  // gives position 1,2 with size 10 x 20.
  button.ApplyAttributeList(L"text=\"重试\" glitter=\"max\" pos=\"1,2,11,22\" float='true'");
  EXPECT_EQ(button.GetText(), L"重试");
  EXPECT_TRUE(button.IsFloat());
  EXPECT_EQ(button.GetFixedXY(), (uikit::Size{1, 2}));
  EXPECT_EQ(button.GetFixedWidth(), 10);
  EXPECT_EQ(button.GetFixedHeight(), 20);
}
