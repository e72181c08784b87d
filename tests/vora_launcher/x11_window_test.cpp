// The launcher's windows on a real X server: Xvfb is started on a display it
// picks itself, a child run of this test program shows the pages and the
// failure dialog there, and this process takes screenshots of the screen,
// starts and ends a compositing manager, and closes the windows the way a
// user would (window manager close, Alt+F4).

#include <gtest/gtest.h>
// Xlib's macros (None, Bool ...) must come after GoogleTest's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/x_display.h"
#include "uikit/backend.h"
#include "uikit/containers.h"
#include "uikit/message_loop.h"
#include "vora_launcher/wnd/frame_image_ui.h"
#include "vora_launcher/wnd/launch_progress_ui.h"
#include "vora_launcher/wnd/update_progress_ui.h"
#include "window_test_util.h"

extern char** environ;

namespace {

// Where the child puts its windows, in screen pixels.
constexpr int kLeft = 100;
constexpr int kTop = 80;
constexpr int kLaunchLeft = 900;

bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  return test_support::wait_until(ready, limit);
}

// A blue-grey desktop: neither the window's see-through parts nor black.
constexpr unsigned long kRootColor = 0x6080A0;

// Starts this test program again as a child showing its windows on
// `display`; `scene` picks the child test.
pid_t StartChild(const std::string& display, const std::string& ready_dir, const char* scene) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> env_text{"DISPLAY=" + display, "VORA_X11_READY=" + ready_dir, "VORA_X11_CHILD=1"};
  for (char** e = environ; *e; ++e) {
    const std::string item = *e;
    if (item.rfind("DISPLAY=", 0) == 0 || item.rfind("VORA_HEADLESS=", 0) == 0) continue;
    env_text.push_back(item);
  }
  std::vector<char*> env;
  for (auto& item : env_text) env.push_back(item.data());
  env.push_back(nullptr);
  const std::string filter = std::string("--gtest_filter=DISABLED_X11Child.") + scene;
  const char* argv[] = {exe.c_str(), "--gtest_also_run_disabled_tests", filter.c_str(), nullptr};
  pid_t child = -1;
  if (posix_spawn(&child, exe.c_str(), nullptr, nullptr, const_cast<char**>(argv), env.data()) != 0) return -1;
  return child;
}

// Waits for the child's end; true when it ended by itself with exit code 0.
bool ChildEndedWell(pid_t child) {
  int status = -1;
  const bool ended = WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(20));
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}


double Ink(cairo_surface_t* s, uikit::Rect r, uikit::Color background) {
  int ink = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) ink += !window_test::Near(window_test::PixelAt(s, x, y), background, 40);
  }
  return static_cast<double>(ink) / (r.Width() * r.Height());
}

void Touch(const std::string& path) { std::ofstream(path) << "1"; }

}  // namespace

TEST(X11Window, UpdatePageAndDialogOnARealDisplay) {
  test_support::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << "no X server could be started (is Xvfb installed?)";
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr) << server.display();
  test_support::paint_root(d, kRootColor);

  test_support::TempDir dir("x11");
  const std::string ready1 = (dir.path() / "ready1").string();
  const std::string ready2 = (dir.path() / "ready2").string();
  const pid_t child = StartChild(server.display(), dir.path().string(), "ShowsTheUpdatePageThenTheDialog");
  ASSERT_GT(child, 0);

  // The update page.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(ready1); }, std::chrono::seconds(20)));
  const Window main_window = test_support::window_titled(d, "Vora");
  ASSERT_NE(main_window, 0u);
  XWindowAttributes attrs{};
  XGetWindowAttributes(d, main_window, &attrs);
  EXPECT_EQ(attrs.width, 730);
  EXPECT_EQ(attrs.height, 500);
  EXPECT_EQ(attrs.map_state, IsViewable);
  cairo_surface_t* shot = test_support::screenshot(d, kLeft, kTop, 730, 500);
  ASSERT_NE(shot, nullptr);
  cairo_surface_write_to_png(shot, (window_test::SnapshotDir() / "x11_update_page.png").c_str());
  // The panel's dark background.
  const uikit::Color panel = window_test::PixelAt(shot, 300, 440);
  EXPECT_LT(panel & 0xFF, 0x40u);
  EXPECT_LT((panel >> 16) & 0xFF, 0x40u);
  // The bar at 68..661, y 392..402: green up to 55 %, dark after.
  EXPECT_GT((window_test::PixelAt(shot, 200, 397) >> 8) & 0xFF, 0x90u);
  EXPECT_LT((window_test::PixelAt(shot, 600, 397) >> 8) & 0xFF, 0x60u);
  EXPECT_LT(Ink(shot, {68, 380, 661, 388}, panel), 0.02);  // nothing just above the bar
  // The percentage text and the title are where the layout puts them.
  EXPECT_GT(Ink(shot, {66, 350, 196, 368}, panel), 0.05);
  EXPECT_GT(Ink(shot, {86, 120, 366, 142}, panel), 0.05);
  EXPECT_LT(Ink(shot, {220, 345, 420, 370}, panel), 0.01);
  cairo_surface_destroy(shot);

  test_support::close_by_window_manager(d, main_window);

  // The dialog the child opens next, over the main window's place, closed with Alt+F4.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(ready2); }, std::chrono::seconds(20)));
  const Window dialog = test_support::window_titled(d, "Vora 对话框");
  ASSERT_NE(dialog, 0u);
  shot = test_support::screenshot(d, kLeft, kTop, 328, 180);
  cairo_surface_write_to_png(shot, (window_test::SnapshotDir() / "x11_failed_dialog.png").c_str());
  EXPECT_EQ(window_test::PixelAt(shot, 300, 100), 0xFF263040u);
  EXPECT_GT(Ink(shot, {168, 114, 304, 156}, 0xFF263040u), 0.8);
  EXPECT_EQ(test_support::black_pixels(shot), 0);
  cairo_surface_destroy(shot);
  XEvent key{};
  key.xkey.type = KeyPress;
  key.xkey.window = dialog;
  key.xkey.root = DefaultRootWindow(d);
  key.xkey.state = Mod1Mask;
  key.xkey.keycode = XKeysymToKeycode(d, XK_F4);
  key.xkey.same_screen = True;
  XSendEvent(d, dialog, True, KeyPressMask, &key);
  XFlush(d);

  EXPECT_TRUE(ChildEndedWell(child)) << "the child's windows did not close";
  XCloseDisplay(d);
}

// The translucent pages (the update page's panel with its shadow, the launch
// page's hexagon) on a display without a compositing manager, then with one
// (xcompmgr, started here while the windows are open), then without again.
// Without one the windows are cut to their opaque part; with one they are
// blended. Either way no pixel of theirs is black, and the desktop shows
// through where the page is see-through.
TEST(X11Window, TranslucentPagesWithAndWithoutACompositingManager) {
  test_support::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << "no X server could be started (is Xvfb installed?)";
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr) << server.display();
  test_support::paint_root(d, kRootColor);

  test_support::TempDir dir("x11 pages");
  const std::string ready = (dir.path() / "ready1").string();
  const pid_t child = StartChild(server.display(), dir.path().string(), "ShowsBothPages");
  ASSERT_GT(child, 0);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(ready); }, std::chrono::seconds(20)));
  const Window update_page = test_support::window_titled(d, "update page");
  const Window launch_page = test_support::window_titled(d, "launch page");
  ASSERT_NE(update_page, 0u);
  ASSERT_NE(launch_page, 0u);

  struct Page {
    const char* name;
    Window window;
    uikit::Rect at;       // on the screen
    uikit::Point inside;  // a pixel of the opaque panel or badge, relative to `at`
  };
  const Page pages[] = {{"update", update_page, {kLeft, kTop, kLeft + 730, kTop + 500}, {300, 440}},
                        {"launch", launch_page, {kLaunchLeft, kTop, kLaunchLeft + 180, kTop + 180}, {90, 140}}};

  // The desktop shows through a corner (the update page's faint shadow
  // darkens it a little under a compositing manager), the page is drawn
  // inside, and nothing is black.
  auto looks_right = [&](const Page& page, const char* phase, std::string& why) {
    cairo_surface_t* shot = test_support::screenshot(d, page.at.left, page.at.top, page.at.Width(), page.at.Height());
    if (!shot) return false;
    const std::string file = std::string("x11_") + page.name + "_page_" + phase + ".png";
    cairo_surface_write_to_png(shot, (window_test::SnapshotDir() / file).c_str());
    const int black = test_support::black_pixels(shot);
    const unsigned corner = test_support::rgb_at(shot, 1, 1);
    const unsigned inside = test_support::rgb_at(shot, page.inside.x, page.inside.y);
    cairo_surface_destroy(shot);
    why = std::string(page.name) + " page " + phase + ": " + std::to_string(black) + " black pixels, corner " +
          std::to_string(corner) + ", inside " + std::to_string(inside);
    return black == 0 && window_test::Near(0xFF000000u | corner, 0xFF000000u | kRootColor, 24) &&
           !window_test::Near(0xFF000000u | inside, 0xFF000000u | kRootColor, 24);
  };
  auto check_phase = [&](const char* phase, bool shaped) {
    for (const Page& page : pages) {
      SCOPED_TRACE(std::string(page.name) + " page " + phase);
      EXPECT_TRUE(WaitFor([&] { return test_support::window_is_shaped(d, page.window) == shaped; },
                          std::chrono::seconds(10)));
      // Frames reach the screen (and the manager's picture) a moment later.
      std::string why;
      EXPECT_TRUE(WaitFor([&] { return looks_right(page, phase, why); }, std::chrono::seconds(10))) << why;
    }
  };

  check_phase("without_compositor", true);
  {
    test_support::Compositor compositor(server.display());
    if (!compositor.Running(d)) {
      ADD_FAILURE() << "xcompmgr did not start (is it installed?)";
    } else {
      check_phase("with_compositor", false);
    }
  }
  check_phase("after_compositor", true);

  for (const Page& page : pages) test_support::close_by_window_manager(d, page.window);
  EXPECT_TRUE(ChildEndedWell(child)) << "the child's windows did not close";
  XCloseDisplay(d);
}

// Runs only as the child of the first test above (its name keeps it out of normal runs).
TEST(DISABLED_X11Child, ShowsTheUpdatePageThenTheDialog) {
  const char* ready_dir = std::getenv("VORA_X11_READY");
  ASSERT_NE(ready_dir, nullptr);
  ASSERT_FALSE(uikit::Backend::Get().IsHeadless()) << "the X server was not reached";
  auto& loop = uikit::MessageLoop::Instance();

  window_test::LayoutWindow main(L"layout/MainWnd.xml");
  main.SetClassName(L"VORA_UPDATE_WND");
  ASSERT_TRUE(main.Create(0, L"Vora", uikit::kWsOverlappedWindow, 0));
  main.SetWindowPos({kLeft, kTop, kLeft + 730, kTop + 500});
  main.FindControl(L"content")->SetText(L"本次更新内容：\n1. 新增多条加速线路\n2. 优化启动速度");
  auto* bar = static_cast<UpdateProgressUI*>(main.FindControl(L"dl_progress"));
  bar->BindText();
  bar->Start();
  bar->SetProgress(1000, 550);
  main.ShowWindow();
  loop.RunFor(std::chrono::milliseconds(300));  // timers tick, frames reach the server
  Touch(std::string(ready_dir) + "/ready1");
  ASSERT_TRUE(loop.RunUntil([&] { return !main.IsWindow(); }));

  window_test::LayoutWindow dialog(L"layout/FailedDlg.xml");
  dialog.SetClassName(L"update_failed_wnd");
  ASSERT_TRUE(dialog.Create(0, L"Vora 对话框", 0, 0));
  dialog.SetWindowPos({kLeft, kTop, kLeft + 328, kTop + 180});
  dialog.ShowWindow();
  loop.RunFor(std::chrono::milliseconds(300));
  Touch(std::string(ready_dir) + "/ready2");
  ASSERT_TRUE(loop.RunUntil([&] { return !dialog.IsWindow(); }));
}

// Runs only as the child of the second test above.
TEST(DISABLED_X11Child, ShowsBothPages) {
  const char* ready_dir = std::getenv("VORA_X11_READY");
  ASSERT_NE(ready_dir, nullptr);
  ASSERT_FALSE(uikit::Backend::Get().IsHeadless()) << "the X server was not reached";
  auto& loop = uikit::MessageLoop::Instance();

  window_test::LayoutWindow update(L"layout/MainWnd.xml");
  ASSERT_TRUE(update.Create(0, L"update page", uikit::kWsOverlappedWindow, 0));
  update.SetWindowPos({kLeft, kTop, kLeft + 730, kTop + 500});
  auto* bar = static_cast<UpdateProgressUI*>(update.FindControl(L"dl_progress"));
  bar->BindText();
  bar->Start();
  bar->SetProgress(1000, 550);

  // The launch page, its animation playing: the shape follows every frame.
  window_test::LayoutWindow launch(L"layout/MainWnd.xml");
  ASSERT_TRUE(launch.Create(0, L"launch page", uikit::kWsOverlappedWindow, 0));
  static_cast<uikit::CTabLayoutUI*>(launch.FindControl(L"MainTab"))->SelectItem(1);
  launch.SetWindowPos({kLaunchLeft, kTop, kLaunchLeft + 180, kTop + 180});
  auto* frames = static_cast<FrameImageUI*>(launch.FindControl(L"launch_frame"));
  frames->CenterInWindow();
  frames->Play(true);
  auto* launch_bar = static_cast<LaunchProgressUI*>(launch.FindControl(L"launch_progress"));
  launch_bar->BindText();
  launch_bar->Start();
  launch_bar->SetProgress(1000, 450);

  update.ShowWindow();
  launch.ShowWindow();
  loop.RunFor(std::chrono::milliseconds(300));
  Touch(std::string(ready_dir) + "/ready1");
  ASSERT_TRUE(loop.RunUntil([&] { return !update.IsWindow() && !launch.IsWindow(); }));
}
