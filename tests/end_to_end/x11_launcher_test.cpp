// The built launcher on a real X server (Xvfb, no window manager, no
// compositing manager) with two monitors: where its update page opens and at
// which scale, what its windows tell taskbars (title, class, type, owner,
// process), and that neither the page nor the failure dialog shows black.
// The release's one new file is held back by the server until the test has
// looked at the page, then refused, so the failure dialog follows.

#include <gtest/gtest.h>

#include <atomic>

#include "build_settings.h"
#include "install_fixture.h"
// Xlib's macros (None, Bool, Success ...) must come after GoogleTest's and
// cpp-httplib's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include "support/x_display.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kPayload[] = "payload of release 1811\n";
constexpr unsigned long kRootColor = 0x6080A0;

// A monitor as XRandR 1.5 defines it; its physical width sets its DPI.
struct MonitorSpec {
  const char* name;
  int x, y, width, height, width_mm;
  bool primary;
};

// Defines the monitors (the first takes the screen's one output, so that
// output's own monitor goes away). They last while `d` stays connected.
bool SetMonitors(Display* d, const std::vector<MonitorSpec>& monitors) {
  const Window root = DefaultRootWindow(d);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, root);
  if (!resources || resources->noutput < 1) return false;
  RROutput output = resources->outputs[0];
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const MonitorSpec& m = monitors[i];
    XRRMonitorInfo* info = XRRAllocateMonitor(d, i == 0 ? 1 : 0);
    info->name = XInternAtom(d, m.name, False);
    info->primary = m.primary;
    info->x = m.x;
    info->y = m.y;
    info->width = m.width;
    info->height = m.height;
    info->mwidth = m.width_mm;
    info->mheight = m.height * m.width_mm / m.width;
    if (i == 0) info->outputs[0] = output;
    XRRSetMonitor(d, root, info);
    XRRFreeMonitors(info);
  }
  XRRFreeScreenResources(resources);
  int count = 0;
  XRRMonitorInfo* now = XRRGetMonitors(d, root, False, &count);
  XRRFreeMonitors(now);
  return count == static_cast<int>(monitors.size());
}

class X11Launcher : public e2e::Installation {
 protected:
  void SetUp() override {
    // Ahead of the fixture's catch-all route: the new file is held back
    // until the test lets it go, then refused.
    server_.routes().Get("/releases/1811/files/0", [this](const httplib::Request&, httplib::Response& response) {
      test_support::wait_until([this] { return !hold_; }, 60s);
      response.status = 500;
      response.set_content("<html><body>500</body></html>", "text/html");
    });
    Installation::SetUp();
    dir_.write("install dir 安装/config/config.ini", "[Install]\nflag=1\n");
    dir_.write("install dir 安装/data/a.txt", "a v1");
    // An installed product (one file is there already): the release is
    // applied file by file, its package left alone.
    Publish(1811, {{"new.txt", kPayload}, {"data\\a.txt", "a v1"}, {"product.zip", "PK"}}, true,
            "本次更新内容：\n1. 新增加速线路");
  }
  void TearDown() override {
    hold_ = false;
    Installation::TearDown();
  }

  test_support::ChildProcess StartOnDisplay(const std::string& display) {
    auto env = Environment();
    env["DISPLAY"] = display;
    env["VORA_HEADLESS"] = "0";
    const fs::path program = install_ / "divedezavaduded.exe";
    return test_support::ChildProcess::Start(program, {program.string()}, env);
  }

  // The launcher's visible window of `type` (_NET_WM_WINDOW_TYPE_...), or 0.
  static Window WindowOfType(Display* d, pid_t pid, const char* type) {
    const Atom wanted = XInternAtom(d, type, False);
    for (Window w : test_support::windows_of_process(d, pid)) {
      XWindowAttributes attrs{};
      if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable &&
          test_support::cardinal_property(d, w, "_NET_WM_WINDOW_TYPE") == wanted) {
        return w;
      }
    }
    return 0;
  }

  std::atomic<bool> hold_{true};
};

struct Placement {
  int x, y, width, height;
};

Placement PlacementOf(Display* d, Window w) {
  Placement p{};
  test_support::window_geometry(d, w, p.x, p.y, p.width, p.height);
  return p;
}

}  // namespace

// Where the update page opens and how large, for the monitor set-ups a
// desktop can have. Screens: 1280 x 1024 at 96 DPI on the left, 2560 x 1440
// at 192 DPI on the right (its physical width 339 mm: 2560 / 339 * 25.4 = 192).
TEST_F(X11Launcher, UpdatePageOpensOnThePrimaryMonitorAtItsScale) {
  enum class Primary { kNone, kLeft, kRight };
  struct Case {
    const char* what;
    bool randr;
    Primary primary;
    int pointer_x;         // where the pointer rests (y 100)
    Placement expected;    // 730 x 500 at 96 DPI, twice that at 192
    const char* max_dpi;   // the main window's log line
  };
  // Centred on the right monitor: 1280 + (2560 - 1460) / 2, (1440 - 1000) / 2;
  // on the left one: (1280 - 730) / 2, (1024 - 500) / 2.
  const Placement right{1830, 220, 1460, 1000};
  const Placement left{275, 262, 730, 500};
  const Case cases[] = {
      {"primary on the right, pointer on the left", true, Primary::kRight, 100, right, "max_dpi = 192"},
      {"primary on the left, pointer on the right", true, Primary::kLeft, 2000, left, "max_dpi = 120"},
      {"no primary, pointer on the right", true, Primary::kNone, 2000, right, "max_dpi = 192"},
      {"no primary, pointer on the left", true, Primary::kNone, 100, left, "max_dpi = 120"},
      // The whole 3840 x 1440 screen at 96 DPI: (3840 - 730) / 2, (1440 - 500) / 2.
      {"no RandR", false, Primary::kNone, 2000, {1555, 470, 730, 500}, "max_dpi = 192"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> extra;
    if (!c.randr) extra = {"-extension", "RANDR"};
    test_support::Xvfb server("3840x1440x24", extra);
    if (server.display().empty()) GTEST_SKIP() << "no X server could be started (is Xvfb installed?)";
    Display* d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    test_support::paint_root(d, kRootColor);
    if (c.randr) {
      ASSERT_TRUE(SetMonitors(d, {{"LEFT", 0, 0, 1280, 1024, 339, c.primary == Primary::kLeft},
                                  {"RIGHT", 1280, 0, 2560, 1440, 339, c.primary == Primary::kRight}}));
    }
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, c.pointer_x, 100);
    XSync(d, False);

    hold_ = true;
    auto launcher = StartOnDisplay(server.display());
    Window page = 0;
    ASSERT_TRUE(test_support::wait_until(
        [&] { return (page = WindowOfType(d, launcher.pid(), "_NET_WM_WINDOW_TYPE_NORMAL")) != 0; }, 30s))
        << Log();
    const Placement at = PlacementOf(d, page);
    EXPECT_EQ(at.x, c.expected.x);
    EXPECT_EQ(at.y, c.expected.y);
    EXPECT_EQ(at.width, c.expected.width);
    EXPECT_EQ(at.height, c.expected.height);
    EXPECT_NE(LogOfProcess(launcher.pid()).find(c.max_dpi), std::string::npos) << LogOfProcess(launcher.pid());
    launcher.Kill();
    XCloseDisplay(d);
  }
}

// The update page and then the failure dialog, as taskbars and the screen see them.
TEST_F(X11Launcher, WindowsNameThemselvesAndShowNoBlack) {
  test_support::Xvfb server("1280x1024x24");
  if (server.display().empty()) GTEST_SKIP() << "no X server could be started (is Xvfb installed?)";
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr);
  test_support::paint_root(d, kRootColor);

  auto launcher = StartOnDisplay(server.display());
  const pid_t pid = launcher.pid();
  Window page = 0;
  ASSERT_TRUE(test_support::wait_until(
      [&] { return (page = WindowOfType(d, pid, "_NET_WM_WINDOW_TYPE_NORMAL")) != 0; }, 30s))
      << LogOfProcess(pid);

  const std::string product = build_settings::kProductName;
  const std::string window_class = std::string("vora-launcher/") + build_settings::kWindowClass;
  auto check_manners = [&](Window w, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(test_support::window_class(d, w), window_class);
    EXPECT_EQ(test_support::property_type(d, w, "_NET_WM_NAME"), "UTF8_STRING");
    EXPECT_EQ(test_support::text_property(d, w, "_NET_WM_NAME"), product);
    // WM_NAME in an encoding old clients read (the name is not Latin-1, so
    // compound text), and it reads back as the name.
    EXPECT_EQ(test_support::property_type(d, w, "WM_NAME"), "COMPOUND_TEXT");
    EXPECT_EQ(test_support::text_property(d, w, "WM_NAME"), product);
    EXPECT_EQ(test_support::cardinal_property(d, w, "_NET_WM_PID"), static_cast<unsigned long>(pid));
    EXPECT_FALSE(test_support::text_property(d, w, "WM_CLIENT_MACHINE").empty());
  };
  check_manners(page, "update page");
  Window owner = 0;
  EXPECT_FALSE(XGetTransientForHint(d, page, &owner));

  // No compositing manager: the page is cut to its panel, nothing black.
  const Placement at = PlacementOf(d, page);
  EXPECT_TRUE(test_support::wait_until([&] { return test_support::window_is_shaped(d, page); }, 10s));
  std::string why;
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        cairo_surface_t* shot = test_support::screenshot(d, at.x, at.y, at.width, at.height);
        const int black = test_support::black_pixels(shot);
        const unsigned corner = test_support::rgb_at(shot, 1, 1);
        cairo_surface_write_to_png(shot, (test_support::build_dir() / "snapshots/x11_launcher_update_page.png").c_str());
        cairo_surface_destroy(shot);
        why = std::to_string(black) + " black pixels, corner " + std::to_string(corner);
        return black == 0 && corner == kRootColor;
      },
      10s))
      << why;

  // The download is refused: the failure dialog, owned by the page, centred on it.
  hold_ = false;
  Window dialog = 0;
  ASSERT_TRUE(test_support::wait_until(
      [&] { return (dialog = WindowOfType(d, pid, "_NET_WM_WINDOW_TYPE_DIALOG")) != 0; }, 30s))
      << LogOfProcess(pid);
  check_manners(dialog, "failure dialog");
  ASSERT_TRUE(XGetTransientForHint(d, dialog, &owner));
  EXPECT_EQ(owner, page);
  const Placement box = PlacementOf(d, dialog);
  EXPECT_NEAR(box.x + box.width / 2, at.x + at.width / 2, 1);
  EXPECT_NEAR(box.y + box.height / 2, at.y + at.height / 2, 1);
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        cairo_surface_t* shot = test_support::screenshot(d, box.x, box.y, box.width, box.height);
        const int black = test_support::black_pixels(shot);
        cairo_surface_destroy(shot);
        return black == 0;
      },
      10s));

  // Closed as a window manager closes it: the launcher ends.
  test_support::close_by_window_manager(d, dialog);
  EXPECT_EQ(launcher.Wait(20s), 0);
  XCloseDisplay(d);
}
