// The launcher's windows on a real X server: Xvfb is started on a display it
// picks itself, a child run of this test program shows the update page and
// then the failure dialog there, and this process takes screenshots of the
// screen and closes the windows the way a user would (window manager close,
// Alt+F4).

#include <gtest/gtest.h>
// Xlib's macros (None, Bool ...) must come after GoogleTest's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"
#include "uikit/backend.h"
#include "uikit/message_loop.h"
#include "vora_launcher/wnd/update_progress_ui.h"
#include "window_test_util.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Where the child puts its windows, in screen pixels.
constexpr int kLeft = 100;
constexpr int kTop = 80;

bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

// An Xvfb server on a display number of its own choosing.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Close the reading end first: it may be the descriptor 3 the writing end goes to.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (pid_ > 0) {
      // Xvfb writes its display number once it accepts connections.
      pollfd p{fds[0], POLLIN, 0};
      std::string text;
      const auto end = Clock::now() + std::chrono::seconds(15);
      while (Clock::now() < end && text.find('\n') == std::string::npos) {
        if (poll(&p, 1, 200) > 0) {
          char buf[32];
          const ssize_t n = read(fds[0], buf, sizeof(buf));
          if (n <= 0) break;
          text.append(buf, static_cast<std::size_t>(n));
        }
      }
      if (text.find('\n') != std::string::npos) display_ = ":" + text.substr(0, text.find('\n'));
    }
    close(fds[0]);
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(5))) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

Window FindWindowByClass(Display* d, const char* cls) {
  Window root_return, parent_return;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent_return, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) {
      XClassHint hint{};
      if (XGetClassHint(d, children[i], &hint)) {
        if (hint.res_class && std::strcmp(hint.res_class, cls) == 0) found = children[i];
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
    }
    XFree(children);
  }
  return found;
}

// The screen's pixels in a rectangle, as an opaque cairo image.
cairo_surface_t* Screenshot(Display* d, int x, int y, int w, int h) {
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            AllPlanes, ZPixmap);
  if (!image) return nullptr;
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(out));
  const int stride = cairo_image_surface_get_stride(out) / 4;
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) data[row * stride + col] = 0xFF000000u | (XGetPixel(image, col, row) & 0xFFFFFF);
  }
  cairo_surface_mark_dirty(out);
  XDestroyImage(image);
  return out;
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
  Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << "no X server could be started (is Xvfb installed?)";
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr) << server.display();

  test_support::TempDir dir("x11");
  const std::string ready1 = (dir.path() / "ready1").string();
  const std::string ready2 = (dir.path() / "ready2").string();
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string display_env = "DISPLAY=" + server.display();
  const std::string ready_env = "VORA_X11_READY=" + dir.path().string();
  std::vector<std::string> env_text{display_env, ready_env, "VORA_X11_CHILD=1"};
  for (char** e = environ; *e; ++e) {
    const std::string item = *e;
    if (item.rfind("DISPLAY=", 0) == 0 || item.rfind("VORA_HEADLESS=", 0) == 0) continue;
    env_text.push_back(item);
  }
  std::vector<char*> env;
  for (auto& item : env_text) env.push_back(item.data());
  env.push_back(nullptr);
  const char* argv[] = {exe.c_str(), "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_X11Child.*",
                        nullptr};
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, const_cast<char**>(argv), env.data()), 0);

  // The update page.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(ready1); }, std::chrono::seconds(20)));
  const Window main_window = FindWindowByClass(d, "VORA_UPDATE_WND");
  ASSERT_NE(main_window, 0u);
  XWindowAttributes attrs{};
  XGetWindowAttributes(d, main_window, &attrs);
  EXPECT_EQ(attrs.width, 730);
  EXPECT_EQ(attrs.height, 500);
  EXPECT_EQ(attrs.map_state, IsViewable);
  cairo_surface_t* shot = Screenshot(d, kLeft, kTop, 730, 500);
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

  // Closed by the window manager.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = main_window;
  close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  XSendEvent(d, main_window, False, NoEventMask, &close);
  XFlush(d);

  // The dialog the child opens next, closed with Alt+F4.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(ready2); }, std::chrono::seconds(20)));
  const Window dialog = FindWindowByClass(d, "update_failed_wnd");
  ASSERT_NE(dialog, 0u);
  shot = Screenshot(d, kLeft, kTop, 328, 180);
  cairo_surface_write_to_png(shot, (window_test::SnapshotDir() / "x11_failed_dialog.png").c_str());
  EXPECT_EQ(window_test::PixelAt(shot, 300, 100), 0xFF263040u);
  EXPECT_GT(Ink(shot, {168, 114, 304, 156}, 0xFF263040u), 0.8);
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

  int status = -1;
  const bool ended = WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(20));
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  EXPECT_TRUE(ended) << "the child's windows did not close";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  XCloseDisplay(d);
}

// Runs only as the child of the test above (its name keeps it out of normal runs).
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
  ASSERT_TRUE(dialog.Create(0, L"update_failed_wnd", 0, 0));
  dialog.SetWindowPos({kLeft, kTop, kLeft + 328, kTop + 180});
  dialog.ShowWindow();
  loop.RunFor(std::chrono::milliseconds(300));
  Touch(std::string(ready_dir) + "/ready2");
  ASSERT_TRUE(loop.RunUntil([&] { return !dialog.IsWindow(); }));
}
