/*
 * Drives uikit windows through the MessageLoop singleton on the test's own thread. MakeDialog
 * builds a TestWindow from a small three-button layout, and the window records clicks, custom
 * messages and close requests. Tests post or send mouse and system messages, then drain them with
 * RunPending, RunFor, ShowModal or Run. Environment variables steer headless behaviour:
 * VORA_HEADLESS_ANSWERS lists the button names a modal dialog clicks, and VORA_SNAPSHOT_DIR makes
 * windows write PNG files. Further tests cover timers, scrolling a text area, falling back to an
 * embedded package, and ending the process when no layout loads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "kit_test_util.h"
#include "support/log_capture.h"
#include "uikit/containers.h"
#include "uikit/message_loop.h"
#include "uikit/rich_edit.h"

using kit_test::TestWindow;
using uikit::MessageLoop;

namespace {

// Rectangles are left,top,right,bottom in window pixels. yes spans x 10–90 and no spans x 110–190,
// both at y 50–90. stay sits at y 5–35, inside the 40-pixel caption strip. So At(20,60) hits yes,
// At(120,60) hits no and At(150,95) hits nothing.
const char kDialog[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="200,100" caption="0,0,0,40">
  <VerticalLayout bkcolor="#FF263040">
    <Button name="yes" float="true" pos="10,50,90,90" text="yes"/>
    <Button name="no" float="true" pos="110,50,190,90" text="no"/>
    <Button name="stay" float="true" pos="10,5,90,35" text="stay"/>
  </VerticalLayout>
</Window>)";

// Posted kPing messages are counted through the window's custom_messages list.
constexpr unsigned kPing = uikit::kWmUser + 7;

// A dialog that closes with 1 on "yes", 2 on "no" and stays open on "stay".
std::unique_ptr<TestWindow> MakeDialog(const test_support::TempDir& dir, uikit::WindowHandle owner = 0) {
  auto w = std::make_unique<TestWindow>(kit_test::WritePackage(dir, kDialog));
  // The handler receives the clicked control's name; "stay" matches neither branch, so it leaves
  // the window open.
  w->on_click = [](TestWindow& self, const std::wstring& name) {
    if (name == L"yes") self.Close(1);
    if (name == L"no") self.Close(2);
  };
  // Returns null when creation fails, so callers can ASSERT on the pointer; owner 0 makes an
  // unowned window.
  if (!w->Create(owner, L"dialog", 0, 0)) return nullptr;
  return w;
}

// Packs the coordinates into the LPARAM form that mouse messages carry.
uikit::LPARAM At(int x, int y) { return uikit::MakePointParam(x, y); }

}  // namespace

TEST(MessageLoop, PostsFromAnyThreadArriveInOrderOnTheUiThread) {
  test_support::TempDir dir("loop");
  auto w = MakeDialog(dir);
  ASSERT_TRUE(w);
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&w, t] {
      // Each of the four threads posts 50 messages, with the thread index in wparam and a sequence
      // number in lparam.
      for (int i = 0; i < 50; ++i) w->PostMessage(kPing, static_cast<uikit::WPARAM>(t), i);
    });
  }
  // Every post is queued before the drain starts, so a single RunPending must deliver all of them.
  for (auto& p : posters) p.join();
  // Drain on this thread, which created the window.
  MessageLoop::Instance().RunPending();
  // 4 × 50 = 200, so nothing was lost to concurrent posting.
  EXPECT_EQ(w->custom_messages.size(), 200u);
  w->DestroyWindow();
  // A message for a window that is gone is dropped, not delivered elsewhere.
  w->custom_messages.clear();
  // Once the window is destroyed, PostMessage reports failure instead of queueing.
  EXPECT_FALSE(w->PostMessage(kPing));
  // Posts straight to a handle value that names no window; the drain must deliver nothing to this
  // window.
  MessageLoop::Instance().Post(1u << 30, kPing);
  MessageLoop::Instance().RunPending();
  EXPECT_TRUE(w->custom_messages.empty());
}

TEST(MessageLoop, ControlTimersCarryTheirIdUntilKilled) {
  test_support::TempDir dir("timer");
  auto w = MakeDialog(dir);
  ASSERT_TRUE(w);
  // A control that counts its timer events by id.
  struct Counter : uikit::CControlUI {
    // Timer events per id; the id arrives in the event's wparam.
    std::map<unsigned, int> ticks;
    void DoEvent(uikit::TEventUI& e) override {
      if (e.type == uikit::UiEvent::kTimer) ++ticks[static_cast<unsigned>(e.wparam)];
    }
  };
  auto* counter = new Counter();
  // The root is reached through GetInterface("Container") so that the counter can be added as a
  // child control.
  auto* root = static_cast<uikit::CContainerUI*>(w->GetPaintManager().GetRoot()->GetInterface(L"Container"));
  root->Add(counter);
  auto& pm = w->GetPaintManager();
  // Two 10 ms timers on one control. Over 120 ms each should fire about 12 times, and the checks
  // ask for only 3 to allow for a slow loop.
  ASSERT_TRUE(pm.SetTimer(counter, 1001, 10));
  ASSERT_TRUE(pm.SetTimer(counter, 1003, 10));
  MessageLoop::Instance().RunFor(std::chrono::milliseconds(120));
  EXPECT_GE(counter->ticks[1001], 3);
  EXPECT_GE(counter->ticks[1003], 3);
  // Killing one id leaves the other running.
  EXPECT_TRUE(pm.KillTimer(counter, 1001));
  EXPECT_FALSE(pm.HasTimer(counter, 1001));
  EXPECT_TRUE(pm.HasTimer(counter, 1003));
  const int before = counter->ticks[1001];
  MessageLoop::Instance().RunFor(std::chrono::milliseconds(60));
  // No further ticks over 60 ms shows the timer really stopped, not just that HasTimer changed its
  // answer.
  EXPECT_EQ(counter->ticks[1001], before);
  // KillTimer without an id removes every remaining timer of the control.
  pm.KillTimer(counter);
  EXPECT_FALSE(pm.HasTimer(counter, 1003));
  w->DestroyWindow();
}

TEST(Modal, ShowModalGivesTheCloseValueAndBlocksTheOwner) {
  test_support::TempDir dir("modal");
  // Set but empty, so the dialog has no button names of its own to click. Its result must come
  // from the clicks posted before ShowModal.
  setenv("VORA_HEADLESS_ANSWERS", "", 1);
  auto owner = MakeDialog(dir);
  ASSERT_TRUE(owner);
  owner->ShowWindow();
  MessageLoop& loop = MessageLoop::Instance();
  // x = 20 at y 60 lands on yes, which closes with 1; x = 120 lands on no, which closes with 2.
  for (const auto& [x, expected] : std::vector<std::pair<int, unsigned>>{{20, 1u}, {120, 2u}}) {
    auto dialog = MakeDialog(dir, owner->GetHWND());
    ASSERT_TRUE(dialog);
    // While the dialog runs, a click on the owner does nothing; then the user
    // clicks a button of the dialog. These are queued before the dialog's
    // own headless answer, so they come first.
    loop.Post(owner->GetHWND(), uikit::kWmLButtonDown, 0, At(20, 60));
    loop.Post(owner->GetHWND(), uikit::kWmLButtonUp, 0, At(20, 60));
    loop.Post(dialog->GetHWND(), uikit::kWmLButtonDown, 0, At(x, 60));
    loop.Post(dialog->GetHWND(), uikit::kWmLButtonUp, 0, At(x, 60));
    // ShowModal runs a nested loop until Close and returns the value passed to Close.
    EXPECT_EQ(dialog->ShowModal(), expected);
    EXPECT_FALSE(dialog->IsWindow());
    // The owner is enabled again after the modal loop ends. Its clicks list is still empty, so the
    // click sent to it during the modal loop was not recorded.
    EXPECT_TRUE(owner->IsEnabled());
    EXPECT_TRUE(owner->clicks.empty());
  }
  owner->DestroyWindow();
  unsetenv("VORA_HEADLESS_ANSWERS");
}

TEST(Modal, ClosedByTheUserGivesZeroAndReachesTheCloseHook) {
  test_support::TempDir dir("close");
  auto dialog = MakeDialog(dir);
  ASSERT_TRUE(dialog);
  // A close system command queued before ShowModal, so the modal loop handles it and returns 0.
  MessageLoop::Instance().Post(dialog->GetHWND(), uikit::kWmSysCommand, uikit::kScClose, 0);
  EXPECT_EQ(dialog->ShowModal(), 0u);
  // The close hook saw exactly one request, carrying 0.
  EXPECT_EQ(dialog->close_requests, std::vector<unsigned>{0});

  // A close hook may keep the window open.
  auto kept = MakeDialog(dir);
  // With keep_open_on_close set, the hook refuses the close: the window survives, but the request
  // is still recorded.
  kept->keep_open_on_close = true;
  kept->PostMessage(uikit::kWmSysCommand, uikit::kScClose);
  MessageLoop::Instance().RunPending();
  EXPECT_TRUE(kept->IsWindow());
  EXPECT_EQ(kept->close_requests.size(), 1u);
  kept->DestroyWindow();
}

TEST(Modal, HeadlessAnswersAreClickedInOrderThenTheDialogCloses) {
  test_support::TempDir dir("answers");
  // Comma-separated names; the space before "no" does not stop that name from matching.
  setenv("VORA_HEADLESS_ANSWERS", "stay, no,missing_button,yes", 1);
  // The answer list is shared across dialogs in order. Each ShowModal continues from where the
  // previous one stopped: stay and no here, missing_button next, then yes.
  auto first = MakeDialog(dir);
  // "stay" leaves the dialog open, so "no" is taken next.
  EXPECT_EQ(first->ShowModal(), 2u);
  EXPECT_EQ(first->clicks, (std::vector<std::wstring>{L"stay", L"no"}));
  // A name the dialog does not have closes it as the user would.
  auto second = MakeDialog(dir);
  EXPECT_EQ(second->ShowModal(), 0u);
  auto third = MakeDialog(dir);
  EXPECT_EQ(third->ShowModal(), 1u);
  // None left.
  auto fourth = MakeDialog(dir);
  // With the list used up, the dialog closes with 0 without clicking anything.
  EXPECT_EQ(fourth->ShowModal(), 0u);
  EXPECT_TRUE(fourth->clicks.empty());
  unsetenv("VORA_HEADLESS_ANSWERS");
}

TEST(Modal, NestedLoopLeavesAQuitToTheOuterLoop) {
  test_support::TempDir dir("quit");
  // "stay" keeps the dialog open, so only the quit can end it.
  setenv("VORA_HEADLESS_ANSWERS", "stay", 1);
  auto dialog = MakeDialog(dir);
  // A quit with code 7 is queued before the modal loop starts. The dialog ends with 0, and the
  // quit is left for the outer Run, which returns 7.
  MessageLoop::Instance().PostQuit(7);
  EXPECT_EQ(dialog->ShowModal(), 0u);
  EXPECT_FALSE(dialog->IsWindow());
  EXPECT_EQ(MessageLoop::Instance().Run(), 7);
  unsetenv("VORA_HEADLESS_ANSWERS");
}

TEST(Input, ClicksNeedPressAndReleaseOverTheButton) {
  test_support::TempDir dir("input");
  auto w = MakeDialog(dir);
  w->ShowWindow();
  // SendMessage delivers at once, so no loop run is needed between steps.
  auto send = [&](unsigned msg, int x, int y) { w->SendMessage(msg, 0, At(x, y)); };
  send(uikit::kWmLButtonDown, 20, 60);
  send(uikit::kWmLButtonUp, 20, 60);
  // Pressed over yes and released over no, so neither button records a click.
  send(uikit::kWmLButtonDown, 20, 60);  // pressed on "yes", released over "no"
  send(uikit::kWmMouseMove, 150, 60);
  send(uikit::kWmLButtonUp, 150, 60);
  // (150,95) lies below both buttons, so nothing is hit.
  send(uikit::kWmLButtonDown, 150, 95);  // below the buttons
  send(uikit::kWmLButtonUp, 150, 95);
  // Only the first pair, press and release over yes, counts as a click.
  EXPECT_EQ(w->clicks, std::vector<std::wstring>{L"yes"});

  // Caption: a double click there goes to the window as a caption double
  // click; the "stay" button inside the caption still clicks.
  w->custom_messages.clear();
  // (150,10) is inside the caption strip but right of stay, which spans x 10–90.
  send(uikit::kWmLButtonDblClk, 150, 10);
  send(uikit::kWmLButtonDown, 20, 10);
  send(uikit::kWmLButtonUp, 20, 10);
  // The caption double click is passed on as the non-client double-click message, with no click
  // recorded for it.
  EXPECT_EQ(w->custom_messages, std::vector<unsigned>{uikit::kWmNcLButtonDblClk});
  EXPECT_EQ(w->clicks.back(), L"stay");
  w->DestroyWindow();
}

TEST(Input, TextAreaScrollsLongTextOnly) {
  test_support::TempDir dir("scroll");
  // The Default entry sets width 5 on vertical scroll bars. The RichEdit is 100 pixels high,
  // disabled, and has its vertical bar enabled.
  const std::string layout = R"(<Window size="200,200">
    <Default name="VScrollBar" value="width=&quot;5&quot;"/>
    <VerticalLayout><RichEdit name="notes" float="true" pos="0,0,200,100" vscrollbar="true" enabled="false"/></VerticalLayout>
  </Window>)";
  TestWindow w(kit_test::WritePackage(dir, layout));
  ASSERT_TRUE(w.Create(0, L"scroll", 0, 0));
  w.ShowWindow();
  auto* notes = static_cast<uikit::CRichEditUI*>(w.FindControl(L"notes"));
  notes->SetText(L"短");
  // Render performs layout and returns a surface the test must destroy.
  cairo_surface_destroy(w.GetPaintManager().Render());
  // One character fits within 100 pixels, so the bar stays hidden.
  EXPECT_FALSE(notes->GetVerticalScrollBar()->IsVisible());

  std::wstring long_text;
  // 40 lines, each ending in CR LF, far taller than the 100-pixel area.
  for (int i = 0; i < 40; ++i) long_text += L"第" + std::to_wstring(i) + L"行更新内容\r\n";
  notes->SetText(long_text);
  cairo_surface_destroy(w.GetPaintManager().Render());
  ASSERT_TRUE(notes->GetVerticalScrollBar()->IsVisible());
  EXPECT_GT(notes->GetVerticalScrollBar()->GetScrollRange(), 100);
  EXPECT_EQ(notes->GetScrollPos(), 0);
  // Wheel down over the text, even though the area is read-only and disabled.
  w.SendMessage(uikit::kWmMouseWheel, static_cast<uikit::WPARAM>(-1), At(50, 50));
  EXPECT_GT(notes->GetScrollPos(), 0);
  // One step down followed by two steps up ends at 0: the position clamps at the top instead of
  // going negative.
  w.SendMessage(uikit::kWmMouseWheel, 1, At(50, 50));
  w.SendMessage(uikit::kWmMouseWheel, 1, At(50, 50));
  EXPECT_EQ(notes->GetScrollPos(), 0);
  // Dragging the thumb to the bottom of the rail reaches the end.
  const uikit::Rect thumb = notes->GetVerticalScrollBar()->GetThumbRect();
  // Grabs the thumb 2 pixels inside its corner and drags it 400 pixels down, far past the
  // 100-pixel rail. The position clamps at the full scroll range.
  w.SendMessage(uikit::kWmLButtonDown, 0, At(thumb.left + 2, thumb.top + 2));
  w.SendMessage(uikit::kWmMouseMove, 0, At(thumb.left + 2, thumb.top + 400));
  w.SendMessage(uikit::kWmLButtonUp, 0, At(thumb.left + 2, thumb.top + 400));
  EXPECT_EQ(notes->GetScrollPos(), notes->GetVerticalScrollBar()->GetScrollRange());
  w.DestroyWindow();
}

// A ZIP file that is not there falls back to the package embedded in the
// program, as the main window does.
TEST(FailedLayout, DefaultResourceTypeLoadsAgain) {
  // Embedded archive holding the dialog layout as layout/Test.xml, registered below as ZIPRES
  // resource 129.
  static const std::string embedded = test_support::make_zip({{"layout/Test.xml", kDialog}});
  auto instance = std::make_shared<uikit::ModuleInstance>();
  instance->AddResource(L"ZIPRES", 129,
                        {reinterpret_cast<const std::uint8_t*>(embedded.data()), embedded.size()});
  // SetInstance is process-wide, so the test resets it to null at the end.
  uikit::CPaintManagerUI::SetInstance(instance);
  test_support::TempDir empty("empty");
  TestWindow::Config config;
  config.type = uikit::ResourceType::kZip;
  // An empty folder, so skinex.zip cannot be found and the fallback must be used.
  config.folder = empty.wide() + L"/";
  config.zip_name = L"skinex.zip";
  config.resource_id = 129;
  // default_type is the resource type the window retries with. The window asks for it once and
  // then loads the layout from the embedded ZIP.
  config.default_type = static_cast<int>(uikit::ResourceType::kZipResource);
  TestWindow w(config);
  ASSERT_TRUE(w.Create(0, L"fallback", 0, 0));
  EXPECT_EQ(w.default_type_asked, 1);
  EXPECT_NE(w.FindControl(L"yes"), nullptr);
  w.DestroyWindow();
  uikit::CPaintManagerUI::SetInstance(nullptr);
}

TEST(FailedLayoutDeathTest, NoFallbackEndsTheProcessWithCodeOne) {
  // The threadsafe style re-runs the test binary for the death test instead of forking a process
  // that already runs other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test_support::TempDir empty("nolayout");
  TestWindow::Config config;
  config.folder = empty.wide() + L"/";
  config.zip_name = L"none.zip";
  // -1 offers no fallback type, so Create must end the process with code 1 and print this message.
  config.default_type = -1;
  EXPECT_EXIT(
      {
        TestWindow w(config);
        w.Create(0, L"doomed", 0, 0);
      },
      testing::ExitedWithCode(1), "layout/Test.xml cannot be loaded");
}

TEST(Snapshots, HeadlessWindowsWritePngsWhenShownPagedAndClosed) {
  test_support::TempDir dir("snap");
  test_support::TempDir out("snapout");
  // With the snapshot folder set, the window writes a PNG when shown, when its page changes and
  // when it closes.
  setenv("VORA_SNAPSHOT_DIR", out.path().c_str(), 1);
  const std::string layout = R"(<Window size="120,80"><TabLayout name="tabs">
      <VerticalLayout bkcolor="#FF0000FF"/><VerticalLayout bkcolor="#FF00FF00"/></TabLayout></Window>)";
  TestWindow w(kit_test::WritePackage(dir, layout));
  ASSERT_TRUE(w.Create(0, L"snap", 0, 0));
  w.ShowWindow();
  // Selecting page 1 triggers the page1 snapshot; RunPending then drains whatever the change
  // queued.
  static_cast<uikit::CTabLayoutUI*>(w.FindControl(L"tabs"))->SelectItem(1);
  MessageLoop::Instance().RunPending();
  w.DestroyWindow();
  unsetenv("VORA_SNAPSHOT_DIR");

  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(out.path())) names.push_back(e.path().filename());
  // Sorting fixes the order that the checks below expect: shown, page1, closed.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_NE(names[0].find("TestWnd-shown.png"), std::string::npos);
  EXPECT_NE(names[1].find("TestWnd-page1.png"), std::string::npos);
  EXPECT_NE(names[2].find("TestWnd-closed.png"), std::string::npos);
  cairo_surface_t* shown = cairo_image_surface_create_from_png((out.path() / names[0]).c_str());
  cairo_surface_t* paged = cairo_image_surface_create_from_png((out.path() / names[1]).c_str());
  EXPECT_EQ(cairo_image_surface_get_width(shown), 120);
  // The centre pixel equals the first page's bkcolor value from the layout; after paging, it
  // equals the second page's value.
  EXPECT_EQ(kit_test::PixelAt(shown, 60, 40), 0xFF0000FFu);
  EXPECT_EQ(kit_test::PixelAt(paged, 60, 40), 0xFF00FF00u);
  cairo_surface_destroy(shown);
  cairo_surface_destroy(paged);
}
