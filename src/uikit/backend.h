#pragma once
// What the window kit needs of a display: top-level windows that show a
// rendered frame, the monitor windows open on, and the display's input turned into window
// messages. Two backends implement it: X11 (a real window) and headless (the
// same windows kept off-screen, their frames written as PNG on request). The
// backend is chosen once per process: headless when VORA_HEADLESS=1, when no
// DISPLAY is set or when the X server cannot be reached. Every function here
// belongs to the UI thread.

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uikit/ui_base.h"

namespace uikit {

// Receives the display's input for the kit's windows, synchronously.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // A message for the window `target` (mouse, keys, close by the user).
  virtual void DeliverEvent(WindowHandle target, unsigned msg, WPARAM w, LPARAM l) = 0;
  // The window's contents were lost and must be drawn again.
  virtual void InvalidateWindow(WindowHandle target) = 0;
};

struct NativeWindowParams {
  WindowHandle handle = 0;
  WindowHandle owner = 0;           // dialogs stay above their owner
  std::wstring class_name;          // names snapshot files (every window shares one X11 class)
  std::wstring title;
  Rect bounds;                      // screen pixels
  bool translucent = false;         // the frame's alpha shows the desktop through (see Present)
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual void SetTitle(const std::wstring& title) = 0;
  virtual void SetBounds(const Rect& screen_rect) = 0;
  virtual Rect GetBounds() const = 0;
  virtual void Show(bool show, bool take_focus) = 0;
  virtual bool IsVisible() const = 0;
  // Shows `frame`, an ARGB32 image of the window's size. A translucent
  // window whose display cannot blend (no compositing manager, no visual
  // with alpha) is cut to the frame's opaque part and drawn opaque instead.
  virtual void Present(cairo_surface_t* frame) = 0;
  virtual void Minimize() = 0;
  virtual void SetResizable(bool resizable) = 0;
  // `argb` holds width*height pixels, 0xAARRGGBB, not premultiplied.
  virtual void SetIcon(const std::vector<std::uint32_t>& argb, int width, int height) = 0;
  // Moves the window with the pointer while the left button stays down.
  virtual void BeginMove(Point screen_point) = 0;
  // Headless: write the next presented frame as PNG (a no-op elsewhere).
  virtual void RequestSnapshot(const std::string& reason) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // The process's backend, chosen on first use.
  static Backend& Get();

  virtual bool IsHeadless() const = 0;
  virtual std::unique_ptr<NativeWindow> CreateNativeWindow(const NativeWindowParams& params) = 0;
  // The monitor windows open on, in screen pixels: the primary monitor; the
  // one under the pointer when none is primary; the whole screen when the
  // display does not tell its monitors apart. Asked anew on every call (a
  // round trip to an X server).
  virtual Rect MonitorRect() const = 0;
  Size ScreenSize() const {
    const Rect r = MonitorRect();
    return {r.Width(), r.Height()};
  }
  // Dots per inch of that monitor: the desktop's chosen resolution when it
  // set one (X11 "Xft.dpi"), else the monitor's own from its physical size,
  // else 96.
  virtual int MonitorDpi() const = 0;
  // A file descriptor that becomes readable when input waits; -1 for none.
  virtual int EventFd() const = 0;
  // Turns all waiting input into messages for `sink`.
  virtual void DispatchEvents(EventSink& sink) = 0;
  // Sends everything drawn so far to the display.
  virtual void Flush() = 0;
};

// The X11 class (WM_CLASS: instance and class name) of every window of the
// process, which desktop files name in StartupWMClass to group the windows
// with their menu entry. Without a call: the program's file name for both.
// UI thread, before the first window.
void SetWindowClass(const std::string& instance, const std::string& class_name);

// The headless backend's screen, for tests that need other metrics (the
// default is 1920 x 1080 at 96 DPI). UI thread; no effect on X11.
void SetHeadlessScreen(Size size, int dpi);

std::unique_ptr<Backend> CreateHeadlessBackend();
// Empty when the X server cannot be reached.
std::unique_ptr<Backend> CreateX11Backend();

}  // namespace uikit
