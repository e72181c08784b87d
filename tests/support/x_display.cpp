/*
 * Starts and ends the X processes tests need, and reads state back from an X server through Xlib.
 * Xvfb and Compositor spawn their programs with posix_spawnp, with output sent to /dev/null, and
 * stop them through end_process, which goes from SIGTERM to SIGKILL. The query helpers work on the
 * root window's direct children. screenshot copies root-window pixels into a cairo image that
 * rgb_at and black_pixels then read.
 */
#include "support/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "support/child_process.h"

extern char** environ;

namespace test_support {

namespace {

using namespace std::chrono_literals;

// Waits up to five seconds after SIGTERM, then kills and reaps without a limit; pid becomes -1 so
// that a second call, as from Stop() followed by the destructor, does nothing.
void end_process(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 5s)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  pid = -1;
}

std::vector<Window> top_level_windows(Display* d) {
  Window root_return, parent_return;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<Window> out;
  // Children come in stacking order, bottom first; a failed query gives an empty list.
  if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent_return, &children, &count)) {
    out.assign(children, children + count);
    XFree(children);
  }
  return out;
}

}  // namespace

Xvfb::Xvfb(const std::string& screen, const std::vector<std::string>& extra) {
  int fds[2];
  if (pipe(fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Close the reading end first: it may be the descriptor 3 the writing end goes to.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // -displayfd 3 makes Xvfb choose a free display and write its number to descriptor 3, the pipe;
  // -nolisten tcp keeps it off the network.
  std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its copy of the writing end, so read returns 0 once Xvfb exits and the loop
  // below stops early.
  close(fds[1]);
  if (pid_ > 0) {
    // Xvfb writes its display number once it accepts connections.
    pollfd p{fds[0], POLLIN, 0};
    std::string text;
    const auto end = std::chrono::steady_clock::now() + 15s;
    // Reads in 200 ms polls for at most 15 seconds until a newline arrives; on a timeout display_
    // stays empty, and the destructor still ends the process.
    while (std::chrono::steady_clock::now() < end && text.find('\n') == std::string::npos) {
      if (poll(&p, 1, 200) > 0) {
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
      }
    }
    // A reply of "99\n" gives ":99".
    if (text.find('\n') != std::string::npos) display_ = ":" + text.substr(0, text.find('\n'));
  }
  close(fds[0]);
}

Xvfb::~Xvfb() { end_process(pid_); }

Compositor::Compositor(const std::string& display) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string display_arg = display;
  const char* argv[] = {"xcompmgr", "-d", display_arg.c_str(), nullptr};
  // If spawning fails pid_ is -1, so Running() reports false and Stop() does nothing.
  if (posix_spawnp(&pid_, "xcompmgr", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

bool Compositor::Running(Display* d) const {
  if (pid_ <= 0) return false;
  const Atom selection = XInternAtom(d, "_NET_WM_CM_S0", False);
  // A compositing manager announces itself on screen 0 by owning this selection.
  return wait_until([&] { return XGetSelectionOwner(d, selection) != None; }, 10s);
}

void Compositor::Stop() { end_process(pid_); }

unsigned long cardinal_property(Display* d, Window w, const char* property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long value = 0;
  // Only the first 32-bit unit is requested; Xlib returns format-32 data as an array of long, so
  // the value is read as unsigned long.
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data) {
    if (format == 32 && count >= 1) value = reinterpret_cast<unsigned long*>(data)[0];
    XFree(data);
  }
  return value;
}

std::vector<Window> windows_of_process(Display* d, pid_t pid) {
  std::vector<Window> out;
  for (Window w : top_level_windows(d)) {
    // Windows without the property read as 0 and so never match a real pid.
    if (cardinal_property(d, w, "_NET_WM_PID") == static_cast<unsigned long>(pid)) out.push_back(w);
  }
  return out;
}

std::string text_property(Display* d, Window w, const char* property) {
  XTextProperty prop{};
  std::string out;
  if (!XGetTextProperty(d, w, &prop, XInternAtom(d, property, False)) || !prop.value) return out;
  char** list = nullptr;
  int count = 0;
  // A positive result counts characters that could not be converted; the partly converted text is
  // still used.
  if (Xutf8TextPropertyToTextList(d, &prop, &list, &count) >= Success && list) {
    if (count > 0) out = list[0];
    XFreeStringList(list);
  }
  XFree(prop.value);
  return out;
}

std::string property_type(Display* d, Window w, const char* property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  // Asking for zero units fetches only the type, with no data.
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 0, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      type != None) {
    char* name = XGetAtomName(d, type);
    out = name;
    XFree(name);
  }
  if (data) XFree(data);
  return out;
}

Window window_titled(Display* d, const std::string& utf8_title) {
  for (Window w : top_level_windows(d)) {
    // The first match in stacking order wins.
    if (text_property(d, w, "_NET_WM_NAME") == utf8_title) return w;
  }
  return 0;
}

std::string window_class(Display* d, Window w) {
  XClassHint hint{};
  std::string out;
  if (XGetClassHint(d, w, &hint)) {
    out = std::string(hint.res_name ? hint.res_name : "") + "/" + (hint.res_class ? hint.res_class : "");
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  return out;
}

bool window_geometry(Display* d, Window w, int& x, int& y, int& width, int& height) {
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(d, w, &attrs)) return false;
  Window child = 0;
  // The window's own origin is translated to root coordinates; width and height leave out the
  // border.
  if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return false;
  width = attrs.width;
  height = attrs.height;
  return true;
}

bool window_is_shaped(Display* d, Window w) {
  Bool bounding = False, clip = False;
  int xb, yb, xc, yc;
  unsigned wb, hb, wc, hc;
  if (!XShapeQueryExtents(d, w, &bounding, &xb, &yb, &wb, &hb, &clip, &xc, &yc, &wc, &hc)) return false;
  // A failed query reads as not shaped.
  return bounding;
}

void paint_root(Display* d, unsigned long rgb) {
  const Window root = DefaultRootWindow(d);
  // A one-pixel pixmap at the screen's depth tiles the whole root as background; it is not freed,
  // since the root and _XROOTPMAP_ID still name it.
  Pixmap tile = XCreatePixmap(d, root, 1, 1, static_cast<unsigned>(DefaultDepth(d, DefaultScreen(d))));
  GC gc = XCreateGC(d, tile, 0, nullptr);
  XSetForeground(d, gc, rgb);
  XFillRectangle(d, tile, gc, 0, 0, 1, 1);
  XFreeGC(d, gc);
  XSetWindowBackgroundPixmap(d, root, tile);
  const Atom property = XInternAtom(d, "_XROOTPMAP_ID", False);
  XChangeProperty(d, root, property, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&tile), 1);
  XClearWindow(d, root);
  XSync(d, False);
}

void close_by_window_manager(Display* d, Window w) {
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = w;
  close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  // With no event mask, the event goes to the client that created the window.
  XSendEvent(d, w, False, NoEventMask, &close);
  XFlush(d);
}

cairo_surface_t* screenshot(Display* d, int x, int y, int width, int height) {
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return nullptr;
  // The caller owns the returned surface; CAIRO_FORMAT_RGB24 keeps each pixel in 32 bits with the
  // top byte unused.
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(out));
  // Cairo's stride is in bytes, so dividing it by 4 gives pixels per row.
  const int stride = cairo_image_surface_get_stride(out) / 4;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      data[row * stride + col] = 0xFF000000u | (XGetPixel(image, col, row) & 0xFFFFFF);
    }
  }
  // Cairo must be told about pixels written directly into its data before it draws the surface.
  cairo_surface_mark_dirty(out);
  XDestroyImage(image);
  return out;
}

unsigned rgb_at(cairo_surface_t* shot, int x, int y) {
  const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(shot) +
                                                           y * cairo_image_surface_get_stride(shot));
  return row[x] & 0xFFFFFF;
}

int black_pixels(cairo_surface_t* shot) {
  int black = 0;
  for (int y = 0; y < cairo_image_surface_get_height(shot); ++y) {
    for (int x = 0; x < cairo_image_surface_get_width(shot); ++x) {
      const unsigned p = rgb_at(shot, x, y);
      // A pixel such as 0x080808 counts as black, 0x090000 does not; each comparison adds 0 or 1.
      black += ((p >> 16) & 0xFF) <= 8 && ((p >> 8) & 0xFF) <= 8 && (p & 0xFF) <= 8;
    }
  }
  return black;
}

}  // namespace test_support
