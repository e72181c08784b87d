#include <gtest/gtest.h>

#include <thread>

#include "uikit/containers.h"
#include "uikit/message_loop.h"
#include "uikit/paint_manager.h"
#include "vora_launcher/wnd/control_registry.h"
#include "vora_launcher/wnd/frame_image_ui.h"
#include "vora_launcher/wnd/launch_progress_ui.h"
#include "vora_launcher/wnd/update_progress_ui.h"
#include "window_test_util.h"

using window_test::LayoutWindow;

namespace {

void Tick(uikit::CControlUI* control, unsigned id) {
  uikit::TEventUI event{uikit::UiEvent::kTimer, control, {}, id, 0};
  control->Event(event);
}

// The main window's layout from the built-in package, with its bars bound.
struct MainLayout : testing::Test {
  void SetUp() override {
    ASSERT_TRUE(window.Create(0, L"main", uikit::kWsOverlappedWindow, 0));
    update = static_cast<UpdateProgressUI*>(window.FindControl(L"dl_progress"));
    launch = static_cast<LaunchProgressUI*>(window.FindControl(L"launch_progress"));
    frame = static_cast<FrameImageUI*>(window.FindControl(L"launch_frame"));
    ASSERT_NE(update, nullptr);
    ASSERT_NE(launch, nullptr);
    ASSERT_NE(frame, nullptr);
    update->BindText();
    launch->BindText();
  }
  void TearDown() override { window.DestroyWindow(); }
  std::wstring Text(const wchar_t* name) { return window.FindControl(name)->GetText(); }

  LayoutWindow window{L"layout/MainWnd.xml"};
  UpdateProgressUI* update = nullptr;
  LaunchProgressUI* launch = nullptr;
  FrameImageUI* frame = nullptr;
};

}  // namespace

TEST(ControlRegistry, CallbackMakesTheLaunchersTagsOnly) {
  CDuiCallback callback;
  struct Case {
    const wchar_t* tag;
    const wchar_t* class_name;  // null: no control
    const wchar_t* interface_name;
  };
  const Case cases[] = {
      {L"UpdateProgress", L"UpdateProgressUI", L"UpdateProgress"},
      {L"LaunchProgress", L"LaunchProgressUI", L"LaunchProgress"},
      {L"FrameImage", L"FrameImageUI", L"FrameImage"},
      {L"Button", nullptr, nullptr},
      {L"updateprogress", nullptr, nullptr},
      {L"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::unique_ptr<uikit::CControlUI> control(callback.CreateControl(c.tag));
    if (!c.class_name) {
      EXPECT_EQ(control, nullptr);
      continue;
    }
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetClass(), c.class_name);
    EXPECT_EQ(control->GetInterface(c.interface_name), control.get());
    // Other interface names get the base class's answer.
    const bool is_progress = std::wstring(c.tag) != L"FrameImage";
    EXPECT_EQ(control->GetInterface(L"Progress") != nullptr, is_progress);
    EXPECT_EQ(control->GetInterface(L"Label"), control.get());
    EXPECT_EQ(control->GetInterface(L"Button"), nullptr);
  }
  EXPECT_FALSE(ControlRegistry::Instance().Register(L"FrameImage", [] { return nullptr; }));
}

TEST_F(MainLayout, UpdateBarShowsPercentOfBytes) {
  window.FindControl(L"percent_text")->SetText(L"before");
  update->Start();
  EXPECT_TRUE(window.GetPaintManager().HasTimer(update, UpdateProgressUI::kTimerId));
  // No total yet: nothing changes.
  Tick(update, UpdateProgressUI::kTimerId);
  EXPECT_EQ(update->GetValue(), 0);
  EXPECT_EQ(Text(L"percent_text"), L"before");

  struct Case {
    std::int64_t total, current;
    int value;
    const wchar_t* text;
  };
  const Case cases[] = {
      {1000, 0, 0, L"正在更新中...0.0%"},
      {1000, 550, 55, L"正在更新中...55.0%"},
      {3, 1, 33, L"正在更新中...33.3%"},          // 33.333 shown with one decimal
      {1000, 999, 99, L"正在更新中...99.9%"},      // never rounds up to a false 100
      {1LL << 33, 1LL << 32, 50, L"正在更新中...50.0%"},  // counts beyond 32 bits
      {1000, 1000, 100, L"正在更新中...100%"},
      {1000, 1500, 100, L"正在更新中...100%"},     // more than the total: finished
  };
  for (const Case& c : cases) {
    update->SetProgress(c.total, c.current);
    Tick(update, UpdateProgressUI::kTimerId);
    EXPECT_EQ(update->GetValue(), c.value) << c.current << "/" << c.total;
    EXPECT_EQ(Text(L"percent_text"), c.text) << c.current << "/" << c.total;
  }
  // Finished stays finished on later ticks, with current held at the total.
  EXPECT_EQ(update->GetCurrent(), 1000);
  Tick(update, UpdateProgressUI::kTimerId);
  EXPECT_EQ(Text(L"percent_text"), L"正在更新中...100%");

  // A tick of another timer id changes nothing.
  update->SetProgress(1000, 100);
  Tick(update, LaunchProgressUI::kTimerId);
  EXPECT_EQ(update->GetValue(), 100);
}

TEST_F(MainLayout, LaunchBarRunsTenPointsAheadAndHoldsAt99) {
  launch->Start();
  struct Case {
    std::int64_t total, current;
    int value;
    const wchar_t* text;
  };
  const Case cases[] = {
      {1000, 0, 10, L"10.0%正在下载中..."},
      {1000, 450, 55, L"55.0%正在下载中..."},
      {1000, 900, 100, L"100.0%正在下载中..."},  // exactly 100 is not above 100
      {1000, 901, 99, L"99.0%正在下载中..."},
      {1000, 999, 99, L"99.0%正在下载中..."},
      {1000, 1000, 100, L"100%正在下载中..."},
  };
  for (const Case& c : cases) {
    launch->SetProgress(c.total, c.current);
    Tick(launch, LaunchProgressUI::kTimerId);
    EXPECT_EQ(launch->GetValue(), c.value) << c.current;
    EXPECT_EQ(Text(L"launch_percent_text"), c.text) << c.current;
  }
  // The update bar's timer id is not this bar's.
  launch->SetProgress(1000, 0);
  Tick(launch, UpdateProgressUI::kTimerId);
  EXPECT_EQ(launch->GetValue(), 100);
}

TEST_F(MainLayout, StopKeepsTheTextAndFinishShowsTheEnd) {
  auto& pm = window.GetPaintManager();
  update->Start();
  update->SetProgress(200, 50);
  Tick(update, UpdateProgressUI::kTimerId);
  update->Stop();
  EXPECT_FALSE(pm.HasTimer(update, UpdateProgressUI::kTimerId));
  EXPECT_EQ(update->GetValue(), 0);
  EXPECT_EQ(update->GetTotal(), 0);
  EXPECT_EQ(Text(L"percent_text"), L"正在更新中...25.0%");

  launch->Start();
  launch->SetProgress(200, 50);
  launch->Finish();
  EXPECT_FALSE(pm.HasTimer(launch, LaunchProgressUI::kTimerId));
  EXPECT_EQ(launch->GetValue(), 100);
  EXPECT_EQ(launch->GetTotal(), 0);
  EXPECT_EQ(launch->GetCurrent(), 0);
  EXPECT_EQ(Text(L"launch_percent_text"), L"100%正在下载中...");

  // Start again: counts and value back to 0, the timer running.
  update->Start();
  EXPECT_EQ(update->GetValue(), 0);
  EXPECT_TRUE(pm.HasTimer(update, UpdateProgressUI::kTimerId));
}

// The worker only stores counts; the bar moves through the 50 ms timer of the
// UI thread's loop.
TEST_F(MainLayout, CountsFromAnotherThreadReachTheBarThroughTheTimer) {
  window.ShowWindow();
  update->Start();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 1; i <= 40; ++i) {
      update->SetProgress(4000, i * 100);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    uikit::MessageLoop::Instance().RunFor(std::chrono::milliseconds(20));
  }
  worker.join();
  uikit::MessageLoop::Instance().RunFor(std::chrono::milliseconds(120));
  EXPECT_EQ(update->GetValue(), 100);
  EXPECT_EQ(Text(L"percent_text"), L"正在更新中...100%");
  EXPECT_GT(window.GetPaintManager().FramesPresented(), 1);
}

TEST(FrameImageSource, RewritesTheLastSourceValue) {
  struct Case {
    const wchar_t* description;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"file='a.png' source='0,0,360,360' fade='255'", L"file='a.png' source='1,2,3,4' fade='255'"},
      {L"source='9,9,9,9' file='a.png' source='0,0,1,1'", L"source='9,9,9,9' file='a.png' source='1,2,3,4'"},
      {L"file='a.png' fade='255'", L""},           // no source: no image
      {L"file='a.png' source='' fade='255'", L""},  // empty value: no image
      {L"file='a.png' source=\"0,0,1,1\"", L""},    // no single quotes after it
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceImageSource(c.description, L"1,2,3,4"), c.expected) << c.description;
}

TEST_F(MainLayout, AnimationSteppsThroughTheFramesAndWraps) {
  EXPECT_EQ(frame->GetLastFrame(), 22);
  EXPECT_FLOAT_EQ(frame->GetInterval(), 40.0f);
  EXPECT_EQ(frame->GetFrameWidth(), 360);
  frame->Play(true);
  EXPECT_TRUE(frame->IsPlaying());
  EXPECT_TRUE(window.GetPaintManager().HasTimer(frame, FrameImageUI::kTimerId));
  // Frames 0 to 22, one per tick: frame k shows x = 360 k.
  for (int k = 0; k <= 22; ++k) {
    Tick(frame, FrameImageUI::kTimerId);
    const std::wstring expected = L"file='framework/launch_update_frame.png' source='" + std::to_wstring(360 * k) +
                                  L",0," + std::to_wstring(360 * k + 360) + L",360' fade='255'";
    ASSERT_EQ(frame->GetBkImage(), expected) << k;
  }
  // One extra tick for the wrap-around, drawing nothing new; then frame 0.
  Tick(frame, FrameImageUI::kTimerId);
  EXPECT_NE(frame->GetBkImage().find(L"source='7920,0,8280,360'"), std::wstring::npos);
  EXPECT_EQ(frame->GetCurrentFrame(), 0);
  Tick(frame, FrameImageUI::kTimerId);
  EXPECT_NE(frame->GetBkImage().find(L"source='0,0,360,360'"), std::wstring::npos);

  // After Stop a tick already on its way is swallowed.
  frame->Stop();
  EXPECT_FALSE(frame->IsPlaying());
  EXPECT_FALSE(window.GetPaintManager().HasTimer(frame, FrameImageUI::kTimerId));
  const std::wstring before = frame->GetBkImage();
  Tick(frame, FrameImageUI::kTimerId);
  EXPECT_EQ(frame->GetBkImage(), before);
  // Playing again starts from the first frame.
  frame->Play(true);
  Tick(frame, FrameImageUI::kTimerId);
  EXPECT_NE(frame->GetBkImage().find(L"source='0,0,360,360'"), std::wstring::npos);
  frame->ForceStop();
  EXPECT_FALSE(frame->IsPlaying());
}

TEST(FrameImage, AttributesDecideWhetherTheTimerRuns) {
  LayoutWindow window(L"layout/MainWnd.xml");
  ASSERT_TRUE(window.Create(0, L"main", 0, 0));
  auto& pm = window.GetPaintManager();
  auto attach = [&](const wchar_t* attributes) {
    auto* f = new FrameImageUI();
    static_cast<uikit::CContainerUI*>(pm.GetRoot()->GetInterface(L"Container"))->Add(f);
    f->ApplyAttributeList(attributes);
    return f;
  };
  // "frame" 0 or below keeps no animation: the timer never starts.
  FrameImageUI* none = attach(L"frame=\"0\" width=\"10\"");
  none->SetAttribute(L"frame", L"-3");
  EXPECT_EQ(none->GetLastFrame(), 0);
  none->Play(true);
  EXPECT_TRUE(none->IsPlaying());
  EXPECT_FALSE(pm.HasTimer(none, FrameImageUI::kTimerId));
  // Only exactly "true" plays with the timer.
  FrameImageUI* shouted = attach(L"frame=\"5\" autoplay=\"TRUE\"");
  EXPECT_TRUE(shouted->IsPlaying());
  EXPECT_FALSE(pm.HasTimer(shouted, FrameImageUI::kTimerId));
  FrameImageUI* playing = attach(L"frame=\"5\" interval=\"33.9\" autoplay=\"true\"");
  EXPECT_TRUE(pm.HasTimer(playing, FrameImageUI::kTimerId));
  // Layout order counts: autoplay before frame plays with what was known then.
  FrameImageUI* early = attach(L"autoplay=\"true\" frame=\"5\"");
  EXPECT_FALSE(pm.HasTimer(early, FrameImageUI::kTimerId));
  // Frame sizes left at 0 take the control's fixed size when played.
  FrameImageUI* sized = attach(L"pos=\"0,0,40,30\" frame=\"2\"");
  sized->Play(false);
  EXPECT_EQ(sized->GetFrameWidth(), 40);
  EXPECT_EQ(sized->GetFrameHeight(), 30);
  window.DestroyWindow();
}

TEST(FrameImage, CenterInWindowUsesUnscaledPositions) {
  struct Case {
    int dpi;
    int window_w, window_h;  // in pixels
    int x, y;                // expected fixed position, at 96 DPI
  };
  // The control is 180 x 180 at 96 DPI.
  const Case cases[] = {
      {96, 180, 180, 0, 0},
      {96, 400, 300, 110, 60},
      {96, 181, 181, 0, 0},     // 181 / 2 = 90: halves are truncated separately
      {120, 400, 300, 70, 30},  // fixed 225: (200 - 112) / 1.25 = 70.4, (150 - 112) / 1.25 = 30.4
      {192, 600, 400, 60, 10},  // fixed 360: (300 - 180) / 2, (200 - 180) / 2
  };
  for (const Case& c : cases) {
    LayoutWindow window(L"layout/MainWnd.xml");
    ASSERT_TRUE(window.Create(0, L"main", 0, 0));
    window.GetPaintManager().SetDPI(c.dpi);
    window.ResizeClient(c.window_w, c.window_h);
    auto* frame = static_cast<FrameImageUI*>(window.FindControl(L"launch_frame"));
    frame->CenterInWindow();
    EXPECT_EQ(frame->GetFixedXY().cx, c.x) << c.dpi << " " << c.window_w;
    EXPECT_EQ(frame->GetFixedXY().cy, c.y) << c.dpi << " " << c.window_h;
    window.DestroyWindow();
  }
}
