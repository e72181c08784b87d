#pragma once
// Real X servers for tests: an Xvfb on a display number of its own choosing,
// a compositing manager on it, and what a test reads back from the screen
// (screenshots, windows of a process, their text properties). Every wait is
// bounded. For tests only.

#include <X11/Xlib.h>
#include <cairo.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

class Xvfb {
 public:
  // `screen` as Xvfb takes it ("1280x1024x24"); `extra` more arguments
  // ("-extension", "RANDR"). display() is empty when no server came up.
  explicit Xvfb(const std::string& screen = "1280x1024x24", const std::vector<std::string>& extra = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// xcompmgr on `display`, ended (SIGTERM, then reaped) by Stop or on destruction.
class Compositor {
 public:
  explicit Compositor(const std::string& display);
  ~Compositor() { Stop(); }
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;
  // True once the manager owns _NET_WM_CM_S0 (waits up to ten seconds).
  bool Running(Display* d) const;
  void Stop();

 private:
  pid_t pid_ = -1;
};

// The root window's direct children that carry _NET_WM_PID `pid`.
std::vector<Window> windows_of_process(Display* d, pid_t pid);
// The child of the root whose _NET_WM_NAME is `utf8_title`, or 0.
Window window_titled(Display* d, const std::string& utf8_title);
// A text property as UTF-8 (any encoding Xlib can convert: UTF8_STRING,
// STRING, COMPOUND_TEXT); empty when absent.
std::string text_property(Display* d, Window w, const char* property);
// The property's type name ("UTF8_STRING", "STRING" ...), empty when absent.
std::string property_type(Display* d, Window w, const char* property);
// The first value of a 32-bit property (CARDINAL, ATOM, WINDOW); 0 when absent.
unsigned long cardinal_property(Display* d, Window w, const char* property);
// WM_CLASS as "instance/class".
std::string window_class(Display* d, Window w);
// The window's rectangle in root coordinates.
bool window_geometry(Display* d, Window w, int& x, int& y, int& width, int& height);
// True when the window's bounding shape is set (Shape extension).
bool window_is_shaped(Display* d, Window w);

// Paints the desktop `rgb` (0xRRGGBB), for the server and for a compositing
// manager (which draws the pixmap named by _XROOTPMAP_ID); the pixmap lives
// as long as the connection.
void paint_root(Display* d, unsigned long rgb);
// Asks the window to close as a window manager does (WM_DELETE_WINDOW).
void close_by_window_manager(Display* d, Window w);

// The screen's pixels in a rectangle of the root window, as an opaque cairo
// image (the composited picture when a compositing manager runs).
cairo_surface_t* screenshot(Display* d, int x, int y, int width, int height);
// Pixels of `shot` whose red, green and blue are all at most 8.
int black_pixels(cairo_surface_t* shot);
// The pixel at (x, y) as 0xRRGGBB.
unsigned rgb_at(cairo_surface_t* shot, int x, int y);

}  // namespace test_support
