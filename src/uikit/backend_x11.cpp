// The X11 backend: each kit window is an undecorated top-level X window (the
// layouts draw their own frame), with a 32-bit visual for translucent windows
// where the server offers one. Frames are sent with XPutImage. The window
// manager's close and Alt+F4 become the close command; a press in a window's
// caption area moves it by hand, so no window manager is needed.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <vector>

#include "kx_common/log/logger.h"
#include "kx_common/other/string_helper.h"
#include "uikit/backend.h"

namespace uikit {

namespace {

int IgnoreXError(Display* display, XErrorEvent* error) {
  char text[256] = {0};
  XGetErrorText(display, error->error_code, text, sizeof(text) - 1);
  LOG_DEBUG("X error ignored: %s (request %d)", text, static_cast<int>(error->request_code));
  return 0;
}

bool HostIsLittleEndian() {
  const std::uint16_t probe = 1;
  return *reinterpret_cast<const std::uint8_t*>(&probe) == 1;
}

class X11Backend;

class X11Window : public NativeWindow {
 public:
  X11Window(X11Backend& backend, const NativeWindowParams& params);
  ~X11Window() override;

  void SetTitle(const std::wstring& title) override;
  void SetBounds(const Rect& screen_rect) override;
  Rect GetBounds() const override { return bounds_; }
  void Show(bool show, bool take_focus) override;
  bool IsVisible() const override { return visible_; }
  void Present(cairo_surface_t* frame) override;
  void Minimize() override;
  void SetResizable(bool resizable) override;
  void SetIcon(const std::vector<std::uint32_t>& argb, int width, int height) override;
  void BeginMove(Point screen_point) override;
  void RequestSnapshot(const std::string&) override {}

  Window xid() const { return window_; }
  WindowHandle handle() const { return handle_; }
  void OnMapped();
  void MoveBy(Point start_pointer, Rect start_bounds, int root_x, int root_y);

 private:
  void ApplySizeHints();

  X11Backend& backend_;
  Display* display_;
  WindowHandle handle_;
  Window window_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 24;
  Colormap colormap_ = 0;
  bool own_colormap_ = false;
  GC gc_ = nullptr;
  Rect bounds_;
  bool visible_ = false;
  bool resizable_ = true;
  bool focus_on_map_ = false;
};

class X11Backend : public Backend {
 public:
  explicit X11Backend(Display* display) : display_(display), screen_(DefaultScreen(display)) {
    // Every atom in one round trip: each XInternAtom alone waits for the server.
    std::vector<char*> names;
    for (const char* name : kAtomNames) names.push_back(const_cast<char*>(name));
    atoms_.resize(names.size());
    XInternAtoms(display_, names.data(), static_cast<int>(names.size()), False, atoms_.data());
    wm_protocols_ = atom("WM_PROTOCOLS");
    wm_delete_ = atom("WM_DELETE_WINDOW");
    dpi_ = ReadDpi();
  }
  ~X11Backend() override = default;

  bool IsHeadless() const override { return false; }
  std::unique_ptr<NativeWindow> CreateNativeWindow(const NativeWindowParams& params) override {
    return std::make_unique<X11Window>(*this, params);
  }
  Size ScreenSize() const override {
    return {DisplayWidth(display_, screen_), DisplayHeight(display_, screen_)};
  }
  int MonitorDpi() const override { return dpi_; }
  int EventFd() const override { return ConnectionNumber(display_); }
  void DispatchEvents(EventSink& sink) override;
  void Flush() override { XFlush(display_); }

  Display* display() const { return display_; }
  int screen() const { return screen_; }
  Atom atom(const char* name) const {
    for (std::size_t i = 0; i < std::size(kAtomNames); ++i) {
      if (std::strcmp(kAtomNames[i], name) == 0) return atoms_[i];
    }
    return XInternAtom(display_, name, False);
  }
  void Register(X11Window* w) { windows_[w->xid()] = w; }
  void Unregister(X11Window* w) {
    windows_.erase(w->xid());
    if (moving_ == w) moving_ = nullptr;
  }
  Window XidOf(WindowHandle handle) const {
    for (const auto& [xid, w] : windows_) {
      if (w->handle() == handle) return xid;
    }
    return 0;
  }
  void StartMove(X11Window* w, Point pointer, Rect bounds) {
    moving_ = w;
    move_pointer_ = pointer;
    move_bounds_ = bounds;
  }

 private:
  int ReadDpi() const {
    // "Xft.dpi" from the server's resource database, as desktops set it.
    if (const char* resources = XResourceManagerString(display_)) {
      const char* p = std::strstr(resources, "Xft.dpi:");
      if (p) {
        const int dpi = std::atoi(p + std::strlen("Xft.dpi:"));
        if (dpi >= 48 && dpi <= 960) return dpi;
      }
    }
    return 96;
  }

  static constexpr const char* kAtomNames[] = {
      "WM_PROTOCOLS", "WM_DELETE_WINDOW", "_MOTIF_WM_HINTS", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG",
      "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_NAME", "UTF8_STRING", "_NET_ACTIVE_WINDOW", "_NET_WM_ICON"};

  Display* display_;
  int screen_;
  std::vector<Atom> atoms_;
  Atom wm_protocols_;
  Atom wm_delete_;
  int dpi_ = 96;
  std::map<Window, X11Window*> windows_;
  X11Window* moving_ = nullptr;
  Point move_pointer_;
  Rect move_bounds_;
  Time last_click_time_ = 0;
  Window last_click_window_ = 0;
  Point last_click_point_;
};

// --- X11Window ----------------------------------------------------------------------

X11Window::X11Window(X11Backend& backend, const NativeWindowParams& params)
    : backend_(backend), display_(backend.display()), handle_(params.handle), bounds_(params.bounds) {
  const int screen = backend.screen();
  const Window root = RootWindow(display_, screen);
  visual_ = DefaultVisual(display_, screen);
  depth_ = DefaultDepth(display_, screen);
  colormap_ = DefaultColormap(display_, screen);
  XVisualInfo info;
  if (params.translucent && XMatchVisualInfo(display_, screen, 32, TrueColor, &info)) {
    visual_ = info.visual;
    depth_ = 32;
    colormap_ = XCreateColormap(display_, root, visual_, AllocNone);
    own_colormap_ = true;
  }
  XSetWindowAttributes attrs{};
  attrs.background_pixel = 0;
  attrs.border_pixel = 0;
  attrs.colormap = colormap_;
  attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask |
                     KeyPressMask | StructureNotifyMask;
  const unsigned w = static_cast<unsigned>(std::max(1, bounds_.Width()));
  const unsigned h = static_cast<unsigned>(std::max(1, bounds_.Height()));
  window_ = XCreateWindow(display_, root, bounds_.left, bounds_.top, w, h, 0, depth_, InputOutput, visual_,
                          CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &attrs);
  gc_ = XCreateGC(display_, window_, 0, nullptr);

  Atom protocols[] = {backend.atom("WM_DELETE_WINDOW")};
  XSetWMProtocols(display_, window_, protocols, 1);

  // No decorations: the layout is the frame.
  struct {
    unsigned long flags, functions, decorations;
    long input_mode;
    unsigned long status;
  } motif{2, 0, 0, 0, 0};
  const Atom motif_atom = backend.atom("_MOTIF_WM_HINTS");
  XChangeProperty(display_, window_, motif_atom, motif_atom, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&motif), 5);

  const std::string cls = kx_common::string_helper::wide_to_utf8(params.class_name);
  XClassHint hint{const_cast<char*>(cls.c_str()), const_cast<char*>(cls.c_str())};
  XSetClassHint(display_, window_, &hint);

  const Atom type = backend.atom("_NET_WM_WINDOW_TYPE");
  Atom kind = backend.atom(params.owner ? "_NET_WM_WINDOW_TYPE_DIALOG" : "_NET_WM_WINDOW_TYPE_NORMAL");
  XChangeProperty(display_, window_, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&kind), 1);
  if (params.owner) {
    if (Window owner = backend.XidOf(params.owner)) XSetTransientForHint(display_, window_, owner);
  }
  SetTitle(params.title);
  ApplySizeHints();
  backend.Register(this);
}

X11Window::~X11Window() {
  backend_.Unregister(this);
  XFreeGC(display_, gc_);
  XDestroyWindow(display_, window_);
  if (own_colormap_) XFreeColormap(display_, colormap_);
  XFlush(display_);
}

void X11Window::SetTitle(const std::wstring& title) {
  const std::string utf8 = kx_common::string_helper::wide_to_utf8(title);
  XStoreName(display_, window_, utf8.c_str());
  XChangeProperty(display_, window_, backend_.atom("_NET_WM_NAME"), backend_.atom("UTF8_STRING"), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()),
                  static_cast<int>(utf8.size()));
}

void X11Window::ApplySizeHints() {
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = PPosition | USPosition | PSize;
  hints->x = bounds_.left;
  hints->y = bounds_.top;
  hints->width = bounds_.Width();
  hints->height = bounds_.Height();
  if (!resizable_) {
    hints->flags |= PMinSize | PMaxSize;
    hints->min_width = hints->max_width = bounds_.Width();
    hints->min_height = hints->max_height = bounds_.Height();
  }
  XSetWMNormalHints(display_, window_, hints);
  XFree(hints);
}

void X11Window::SetBounds(const Rect& screen_rect) {
  bounds_ = screen_rect;
  ApplySizeHints();
  XMoveResizeWindow(display_, window_, bounds_.left, bounds_.top,
                    static_cast<unsigned>(std::max(1, bounds_.Width())),
                    static_cast<unsigned>(std::max(1, bounds_.Height())));
}

void X11Window::Show(bool show, bool take_focus) {
  if (show) {
    if (!visible_) {
      focus_on_map_ = take_focus;
      XMapRaised(display_, window_);
      // Window managers may forget the position of a window mapped anew.
      XMoveWindow(display_, window_, bounds_.left, bounds_.top);
    } else {
      XRaiseWindow(display_, window_);
      if (take_focus) XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    }
    if (take_focus) {
      // Ask a window manager to activate it, if one runs.
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = window_;
      e.xclient.message_type = backend_.atom("_NET_ACTIVE_WINDOW");
      e.xclient.format = 32;
      e.xclient.data.l[0] = 1;
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(display_, RootWindow(display_, backend_.screen()), False,
                 SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }
    visible_ = true;
  } else if (visible_) {
    XUnmapWindow(display_, window_);
    visible_ = false;
  }
  XFlush(display_);
}

void X11Window::OnMapped() {
  if (focus_on_map_) {
    focus_on_map_ = false;
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
  }
}

void X11Window::Present(cairo_surface_t* frame) {
  if (!visible_) return;
  cairo_surface_flush(frame);
  const int w = cairo_image_surface_get_width(frame);
  const int h = cairo_image_surface_get_height(frame);
  const int stride = cairo_image_surface_get_stride(frame);
  unsigned char* data = cairo_image_surface_get_data(frame);
  if (!data || w <= 0 || h <= 0) return;
  XImage* image = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                               reinterpret_cast<char*>(data), static_cast<unsigned>(w),
                               static_cast<unsigned>(h), 32, stride);
  if (!image) return;
  // cairo's pixels are 32-bit words in host order; Xlib converts as needed.
  image->byte_order = HostIsLittleEndian() ? LSBFirst : MSBFirst;
  XPutImage(display_, window_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(std::min(w, bounds_.Width())),
            static_cast<unsigned>(std::min(h, bounds_.Height())));
  image->data = nullptr;  // cairo owns the pixels
  XDestroyImage(image);
  XFlush(display_);
}

void X11Window::Minimize() {
  XIconifyWindow(display_, window_, backend_.screen());
  XFlush(display_);
}

void X11Window::SetResizable(bool resizable) {
  resizable_ = resizable;
  ApplySizeHints();
}

void X11Window::SetIcon(const std::vector<std::uint32_t>& argb, int width, int height) {
  if (width <= 0 || height <= 0 || argb.size() != static_cast<std::size_t>(width) * height) return;
  // Format 32 properties travel as longs.
  std::vector<unsigned long> data;
  data.reserve(argb.size() + 2);
  data.push_back(static_cast<unsigned long>(width));
  data.push_back(static_cast<unsigned long>(height));
  for (std::uint32_t p : argb) data.push_back(p);
  XChangeProperty(display_, window_, backend_.atom("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
}

void X11Window::BeginMove(Point screen_point) { backend_.StartMove(this, screen_point, bounds_); }

void X11Window::MoveBy(Point start_pointer, Rect start_bounds, int root_x, int root_y) {
  const int dx = root_x - start_pointer.x;
  const int dy = root_y - start_pointer.y;
  bounds_ = start_bounds.Offset(dx, dy);
  XMoveWindow(display_, window_, bounds_.left, bounds_.top);
}

// --- events -------------------------------------------------------------------------

void X11Backend::DispatchEvents(EventSink& sink) {
  while (XPending(display_) > 0) {
    XEvent e;
    XNextEvent(display_, &e);
    auto it = windows_.find(e.xany.window);
    if (it == windows_.end()) continue;
    X11Window* w = it->second;
    const WindowHandle target = w->handle();
    switch (e.type) {
      case Expose:
        if (e.xexpose.count == 0) sink.InvalidateWindow(target);
        break;
      case MapNotify:
        w->OnMapped();
        sink.InvalidateWindow(target);
        break;
      case ButtonPress: {
        const Point p{e.xbutton.x, e.xbutton.y};
        if (e.xbutton.button == Button4 || e.xbutton.button == Button5) {
          const WPARAM dir = static_cast<WPARAM>(e.xbutton.button == Button4 ? 1 : -1);
          sink.DeliverEvent(target, kWmMouseWheel, dir, MakePointParam(p.x, p.y));
          break;
        }
        if (e.xbutton.button != Button1) break;
        const bool dbl = last_click_window_ == e.xbutton.window && e.xbutton.time - last_click_time_ < 400 &&
                         std::abs(p.x - last_click_point_.x) < 5 && std::abs(p.y - last_click_point_.y) < 5;
        if (dbl) {
          last_click_window_ = 0;
          sink.DeliverEvent(target, kWmLButtonDblClk, 0, MakePointParam(p.x, p.y));
        } else {
          last_click_window_ = e.xbutton.window;
          last_click_time_ = e.xbutton.time;
          last_click_point_ = p;
          sink.DeliverEvent(target, kWmLButtonDown, 0, MakePointParam(p.x, p.y));
        }
        break;
      }
      case ButtonRelease:
        if (e.xbutton.button != Button1) break;
        if (moving_) {
          moving_ = nullptr;
          break;
        }
        sink.DeliverEvent(target, kWmLButtonUp, 0, MakePointParam(e.xbutton.x, e.xbutton.y));
        break;
      case MotionNotify: {
        // Only the latest position matters.
        while (XCheckTypedWindowEvent(display_, e.xmotion.window, MotionNotify, &e)) {
        }
        if (moving_ == w) {
          w->MoveBy(move_pointer_, move_bounds_, e.xmotion.x_root, e.xmotion.y_root);
          break;
        }
        sink.DeliverEvent(target, kWmMouseMove, 0, MakePointParam(e.xmotion.x, e.xmotion.y));
        break;
      }
      case LeaveNotify:
        if (!moving_) sink.DeliverEvent(target, kWmMouseLeave, 0, 0);
        break;
      case KeyPress: {
        const KeySym key = XLookupKeysym(&e.xkey, 0);
        if (key == XK_F4 && (e.xkey.state & Mod1Mask)) sink.DeliverEvent(target, kWmSysCommand, kScClose, 0);
        break;
      }
      case ClientMessage:
        if (e.xclient.message_type == wm_protocols_ &&
            static_cast<Atom>(e.xclient.data.l[0]) == wm_delete_) {
          sink.DeliverEvent(target, kWmSysCommand, kScClose, 0);
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

std::unique_ptr<Backend> CreateX11Backend() {
  XInitThreads();
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  XSetErrorHandler(IgnoreXError);
  LOG_INFO("windows shown on X display %s", DisplayString(display));
  return std::make_unique<X11Backend>(display);
}

}  // namespace uikit
