// The X11 backend: each kit window is an undecorated top-level X window (the
// layouts draw their own frame), with a 32-bit visual for translucent windows
// where the server offers one. Frames are sent with XPutImage. The window
// manager's close and Alt+F4 become the close command; a press in a window's
// caption area moves it by hand, so no window manager is needed.
//
// Translucency needs a compositing manager (the owner of _NET_WM_CM_S<n>).
// Without one the server shows a 32-bit window's colour channels as they are,
// so the see-through parts of a frame come out black. While no manager runs
// (XFixes reports it coming and going), a translucent window is cut to the
// frame's opaque part with the Shape extension and drawn opaque: the rounded
// panel keeps its outline, the soft shadow is dropped.
//
// Windows open on the primary monitor (RandR 1.5 monitors), else on the one
// under the pointer, else on the whole screen.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <vector>

#include "kx_common/log/logger.h"
#include "kx_common/other/string_helper.h"
#include "uikit/backend.h"

namespace uikit {

namespace {

// Pixels at least this opaque belong to a shaped window; the rest (the soft
// shadow, the outer half of anti-aliased edges) is cut away.
constexpr unsigned kShapeAlpha = 0xA0;

// Set by SetWindowClass; when empty, each window takes ProgramName as the instance, and the
// instance as the class.
std::string g_class_instance;
std::string g_class_name;

// Installed as Xlib's error handler: a failed request is logged at debug level and the process
// carries on, where Xlib's default handler would end it.
int IgnoreXError(Display* display, XErrorEvent* error) {
  char text[256] = {0};
  XGetErrorText(display, error->error_code, text, sizeof(text) - 1);
  LOG_DEBUG("X error ignored: %s (request %d)", text, static_cast<int>(error->request_code));
  return 0;
}

// Reads the lower-addressed byte of the value 1, which is 1 only on a little-endian host.
bool HostIsLittleEndian() {
  const std::uint16_t probe = 1;
  return *reinterpret_cast<const std::uint8_t*>(&probe) == 1;
}

std::string ProgramName() {
  std::error_code ec;
  // The running executable's file name, read from the /proc link; "uikit" when the link cannot be
  // read.
  const std::string name = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
  return name.empty() ? "uikit" : name;
}

// The title for clients that read only WM_NAME: Latin-1 letters as they are,
// anything else as "?".
std::string Latin1(const std::wstring& text) {
  std::string out;
  // Code points above 0xFF become '?'.
  for (wchar_t c : text) out.push_back(c >= 0 && c <= 0xFF ? static_cast<char>(c) : '?');
  return out;
}

// A monitor's screen rectangle, its physical width in millimetres (0 when unknown), and how it was
// chosen, for the log.
struct Monitor {
  Rect rect;
  int width_mm = 0;
  const char* why = "the whole screen";
};

// Compares the rectangle lists byte for byte, so they match only when they hold the same
// rectangles in the same order; ShapeTo builds the same list from the same frame.
bool SameRects(const std::vector<XRectangle>& a, const std::vector<XRectangle>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(XRectangle)) == 0);
}

class X11Backend;

// One X window for each kit window. It registers with the backend in its constructor and
// unregisters in its destructor, so the backend can route events by X window id.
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
  // Called by the backend on MapNotify to give the window the focus that Show asked for.
  void OnMapped();
  // Places the window at start_bounds shifted by the pointer's travel from start_pointer to
  // (root_x, root_y).
  void MoveBy(Point start_pointer, Rect start_bounds, int root_x, int root_y);

 private:
  // Publishes bounds_ as the window's position and size hints; when the window is not resizable,
  // the minimum and maximum size are fixed to the current size.
  void ApplySizeHints();
  // True while the frame's alpha cannot reach the screen.
  bool NeedsShape() const;
  // The frame made opaque in `opaque_`, and the window's shape set to its
  // opaque part when that changed.
  void ShapeTo(const unsigned char* data, int w, int h, int stride);
  void Unshape();

  X11Backend& backend_;
  Display* display_;
  WindowHandle handle_;
  Window window_ = 0;
  // visual_, depth_ and colormap_ keep the screen defaults unless a translucent window got a
  // 32-bit TrueColor visual; own_colormap_ then marks colormap_ as one this window must free.
  Visual* visual_ = nullptr;
  int depth_ = 24;
  Colormap colormap_ = 0;
  bool own_colormap_ = false;
  bool translucent_ = false;
  GC gc_ = nullptr;
  Rect bounds_;
  bool visible_ = false;
  bool resizable_ = true;
  // Set by Show when it maps the window and used up by OnMapped, since X gives focus only to a
  // viewable window.
  bool focus_on_map_ = false;
  // shape_ holds the rectangles last sent to the server and counts only while shaped_ is set;
  // opaque_ is the un-premultiplied copy of the last frame, which Present sends in place of
  // cairo's pixels.
  bool shaped_ = false;
  std::vector<XRectangle> shape_;
  std::vector<std::uint32_t> opaque_;
};

// Owns the X connection and routes its events to the registered windows. It also tracks whether a
// compositing manager runs, which decides how translucent windows are drawn.
class X11Backend : public Backend {
 public:
  explicit X11Backend(Display* display) : display_(display), screen_(DefaultScreen(display)) {
    // Every atom in one round trip: each XInternAtom alone waits for the server.
    std::vector<char*> names;
    for (const char* name : kAtomNames) names.push_back(const_cast<char*>(name));
    atoms_.resize(names.size());
    // atom() finds each of these by its index in kAtomNames, so atoms_ must keep the same order.
    XInternAtoms(display_, names.data(), static_cast<int>(names.size()), False, atoms_.data());
    wm_protocols_ = atom("WM_PROTOCOLS");
    wm_delete_ = atom("WM_DELETE_WINDOW");
    // Read once, so MonitorDpi does not see a later change to the resource database.
    xft_dpi_ = ReadXftDpi();

    int event_base = 0, error_base = 0, major = 0, minor = 0;
    has_shape_ = XShapeQueryExtension(display_, &event_base, &error_base);
    // Requires RandR 1.5, the version that brought XRRGetMonitors, which ChooseMonitor uses.
    has_randr_ = XRRQueryExtension(display_, &event_base, &error_base) && XRRQueryVersion(display_, &major, &minor) &&
                 (major > 1 || (major == 1 && minor >= 5));

    // Whatever compositing manager runs on this screen owns this selection, e.g. _NET_WM_CM_S0 for
    // screen 0.
    const std::string cm_name = "_NET_WM_CM_S" + std::to_string(screen_);
    cm_selection_ = XInternAtom(display_, cm_name.c_str(), False);
    if (XFixesQueryExtension(display_, &xfixes_event_base_, &error_base) &&
        XFixesQueryVersion(display_, &major, &minor) && major >= 1) {
      has_xfixes_ = true;
      // Asks for an event when the selection gets a new owner, or when its owner's window or
      // client goes away; DispatchEvents turns each one into SetComposited.
      XFixesSelectSelectionInput(display_, RootWindow(display_, screen_), cm_selection_,
                                 XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                     XFixesSelectionClientCloseNotifyMask);
    }
    // The starting state. Later it is kept current by those events, or, without XFixes, by
    // CreateNativeWindow.
    composited_ = XGetSelectionOwner(display_, cm_selection_) != None;

    const Monitor monitor = ChooseMonitor();
    LOG_INFO("windows open on %dx%d+%d+%d (%s) at %d DPI; %s", monitor.rect.Width(), monitor.rect.Height(),
             monitor.rect.left, monitor.rect.top, monitor.why, DpiOf(monitor),
             composited_ ? "a compositing manager blends translucent windows"
                         : "no compositing manager: translucent windows are cut to shape");
    if (!has_shape_) LOG_WARN("the X server lacks the Shape extension: without a compositing manager, "
                              "translucent windows show black where they are see-through");
  }
  ~X11Backend() override = default;

  bool IsHeadless() const override { return false; }
  std::unique_ptr<NativeWindow> CreateNativeWindow(const NativeWindowParams& params) override {
    // Without XFixes the manager's coming and going is not reported: look
    // again whenever a window is made.
    if (!has_xfixes_) composited_ = XGetSelectionOwner(display_, cm_selection_) != None;
    return std::make_unique<X11Window>(*this, params);
  }
  // Each call asks the server again, so a monitor change is seen on the next query.
  Rect MonitorRect() const override { return ChooseMonitor().rect; }
  int MonitorDpi() const override { return DpiOf(ChooseMonitor()); }
  int EventFd() const override { return ConnectionNumber(display_); }
  void DispatchEvents(EventSink& sink) override;
  void Flush() override { XFlush(display_); }

  Display* display() const { return display_; }
  int screen() const { return screen_; }
  bool has_shape() const { return has_shape_; }
  bool composited() const { return composited_; }
  // A linear search by name; a name missing from kAtomNames costs a round trip to intern it.
  Atom atom(const char* name) const {
    for (std::size_t i = 0; i < std::size(kAtomNames); ++i) {
      if (std::strcmp(kAtomNames[i], name) == 0) return atoms_[i];
    }
    return XInternAtom(display_, name, False);
  }
  // Keyed by X window id. A window's id is fixed from its constructor on, so Unregister finds the
  // same entry.
  void Register(X11Window* w) { windows_[w->xid()] = w; }
  void Unregister(X11Window* w) {
    windows_.erase(w->xid());
    // Clearing moving_ keeps later motion events from moving a destroyed window.
    if (moving_ == w) moving_ = nullptr;
  }
  // Linear in the number of windows; 0 when no registered window has the handle.
  Window XidOf(WindowHandle handle) const {
    for (const auto& [xid, w] : windows_) {
      if (w->handle() == handle) return xid;
    }
    return 0;
  }
  // Records the pointer and bounds at the start of a move; each later MotionNotify on this window
  // moves it relative to them, until the left button is released.
  void StartMove(X11Window* w, Point pointer, Rect bounds) {
    moving_ = w;
    move_pointer_ = pointer;
    move_bounds_ = bounds;
  }

 private:
  int ReadXftDpi() const {
    // "Xft.dpi" from the server's resource database, as desktops set it.
    if (const char* resources = XResourceManagerString(display_)) {
      // Takes the first "Xft.dpi:" in the string. atoi skips the blanks after the colon and stops
      // at the first non-digit, so "Xft.dpi:\t144" gives 144. A value outside 48 to 960 counts as
      // unset.
      const char* p = std::strstr(resources, "Xft.dpi:");
      if (p) {
        const int dpi = std::atoi(p + std::strlen("Xft.dpi:"));
        if (dpi >= 48 && dpi <= 960) return dpi;
      }
    }
    return 0;
  }

  int DpiOf(const Monitor& monitor) const {
    // The desktop's own choice wins: X has one resolution setting for all
    // monitors, and desktops keep it in Xft.dpi.
    if (xft_dpi_ > 0) return xft_dpi_;
    // E.g. a monitor 2560 pixels wide and 597 mm across gives 2560 * 25.4 / 597 = 108.9, rounded
    // to 109.
    if (monitor.width_mm > 0) {
      const int dpi = static_cast<int>(std::lround(monitor.rect.Width() * 25.4 / monitor.width_mm));
      // Projectors and television sets report sizes no desk monitor has.
      if (dpi >= 48 && dpi <= 960) return dpi;
    }
    return 96;
  }

  Monitor ChooseMonitor() const {
    // The fallback is the screen's full size from the origin, with no physical width, so DpiOf
    // then gives Xft.dpi or 96.
    Monitor whole{{0, 0, DisplayWidth(display_, screen_), DisplayHeight(display_, screen_)}, 0, "the whole screen"};
    if (!has_randr_) return whole;
    int count = 0;
    // True asks for active monitors only; the returned array is released by XRRFreeMonitors below.
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, RootWindow(display_, screen_), True, &count);
    if (!monitors) return whole;
    auto to_monitor = [](const XRRMonitorInfo& m, const char* why) {
      // XRRMonitorInfo gives an origin and a size, while Rect wants right and bottom edges:
      // 1920x1080 at (1920, 0) gives 1920, 0, 3840, 1080.
      return Monitor{{m.x, m.y, m.x + m.width, m.y + m.height}, m.mwidth, why};
    };
    Monitor chosen = whole;
    bool found = false;
    for (int i = 0; i < count && !found; ++i) {
      if (monitors[i].primary) {
        chosen = to_monitor(monitors[i], "the primary monitor");
        found = true;
      }
    }
    if (!found && count > 0) {
      Window root_return = 0, child = 0;
      int x = 0, y = 0, wx = 0, wy = 0;
      unsigned mask = 0;
      // The pointer's position on the root window. XQueryPointer returns false when the pointer is
      // on another screen, and the search below is then skipped.
      const bool pointer = XQueryPointer(display_, RootWindow(display_, screen_), &root_return, &child, &x, &y, &wx,
                                         &wy, &mask);
      for (int i = 0; i < count && pointer && !found; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        // Left and top edges are inside and right and bottom edges are not, so a pointer on a
        // shared border belongs to the monitor right of it or below it.
        if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) {
          chosen = to_monitor(m, "the monitor under the pointer");
          found = true;
        }
      }
      // With no primary monitor and none under the pointer, the first monitor listed is used.
      if (!found) chosen = to_monitor(monitors[0], "the first monitor");
    }
    XRRFreeMonitors(monitors);
    // A monitor of zero size gives way to the whole screen.
    if (chosen.rect.IsEmpty()) return whole;
    return chosen;
  }

  // Called from DispatchEvents when the selection's owner changes; a report of the state already
  // known does nothing.
  void SetComposited(bool composited, EventSink& sink) {
    if (composited == composited_) return;
    composited_ = composited;
    LOG_INFO(composited ? "a compositing manager started: translucent windows are blended"
                        : "the compositing manager went away: translucent windows are cut to shape");
    // Every window draws again in the new way.
    std::vector<WindowHandle> handles;
    // The handles are gathered first, so the map is not walked while the sink runs.
    for (const auto& [xid, w] : windows_) handles.push_back(w->handle());
    for (WindowHandle h : handles) sink.InvalidateWindow(h);
  }

  // The constructor interns these in one request, and atom() relies on atoms_ following this
  // order.
  static constexpr const char* kAtomNames[] = {"WM_PROTOCOLS",
                                               "WM_DELETE_WINDOW",
                                               "_MOTIF_WM_HINTS",
                                               "_NET_WM_WINDOW_TYPE",
                                               "_NET_WM_WINDOW_TYPE_DIALOG",
                                               "_NET_WM_WINDOW_TYPE_NORMAL",
                                               "_NET_WM_NAME",
                                               "UTF8_STRING",
                                               "_NET_ACTIVE_WINDOW",
                                               "_NET_WM_ICON",
                                               "_NET_WM_PID"};

  Display* display_;
  int screen_;
  std::vector<Atom> atoms_;
  Atom wm_protocols_;
  Atom wm_delete_;
  int xft_dpi_ = 0;
  bool has_shape_ = false;
  bool has_randr_ = false;
  bool has_xfixes_ = false;
  int xfixes_event_base_ = 0;
  Atom cm_selection_ = 0;
  bool composited_ = false;
  // Every live X11Window by X window id, filled by Register and emptied by Unregister;
  // DispatchEvents drops events for ids not found here.
  std::map<Window, X11Window*> windows_;
  // The window that BeginMove started moving, with the pointer and bounds at its start; null when
  // no move is under way.
  X11Window* moving_ = nullptr;
  Point move_pointer_;
  Rect move_bounds_;
  // The last single left click, used to detect double clicks; a last_click_window_ of 0 makes the
  // next click start afresh.
  Time last_click_time_ = 0;
  Window last_click_window_ = 0;
  Point last_click_point_;
};

// --- X11Window ----------------------------------------------------------------------

X11Window::X11Window(X11Backend& backend, const NativeWindowParams& params)
    : backend_(backend),
      display_(backend.display()),
      handle_(params.handle),
      translucent_(params.translucent),
      bounds_(params.bounds) {
  const int screen = backend.screen();
  const Window root = RootWindow(display_, screen);
  visual_ = DefaultVisual(display_, screen);
  depth_ = DefaultDepth(display_, screen);
  colormap_ = DefaultColormap(display_, screen);
  XVisualInfo info;
  // X requires a window whose depth differs from its parent's to get a colormap of its own visual
  // and a border pixel, which the attributes below supply.
  if (params.translucent && XMatchVisualInfo(display_, screen, 32, TrueColor, &info)) {
    visual_ = info.visual;
    depth_ = 32;
    colormap_ = XCreateColormap(display_, root, visual_, AllocNone);
    own_colormap_ = true;
  }
  XSetWindowAttributes attrs{};
  // Pixel 0 fills exposed parts until a frame arrives: black, or transparent on a 32-bit visual.
  attrs.background_pixel = 0;
  attrs.border_pixel = 0;
  attrs.colormap = colormap_;
  // StructureNotifyMask brings MapNotify, which OnMapped needs; the other masks feed
  // DispatchEvents.
  attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask |
                     KeyPressMask | StructureNotifyMask;
  // X refuses a window of zero width or height, so an empty rectangle becomes 1x1.
  const unsigned w = static_cast<unsigned>(std::max(1, bounds_.Width()));
  const unsigned h = static_cast<unsigned>(std::max(1, bounds_.Height()));
  window_ = XCreateWindow(display_, root, bounds_.left, bounds_.top, w, h, 0, depth_, InputOutput, visual_,
                          CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &attrs);
  gc_ = XCreateGC(display_, window_, 0, nullptr);

  Atom protocols[] = {backend.atom("WM_DELETE_WINDOW")};
  // With WM_DELETE_WINDOW listed, a window manager's close arrives as a ClientMessage, which
  // becomes the close command, instead of ending the connection.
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

  // One class for all windows of the program, so that taskbars group them
  // under the menu entry that names it (StartupWMClass).
  std::string instance = g_class_instance.empty() ? ProgramName() : g_class_instance;
  // XClassHint takes non-const char pointers, hence the local copies.
  std::string cls = g_class_name.empty() ? instance : g_class_name;
  XClassHint hint{instance.data(), cls.data()};
  XSetClassHint(display_, window_, &hint);

  // Who owns the window, for window managers that offer to end it.
  long pid = static_cast<long>(getpid());
  // A pid means little without its host, so WM_CLIENT_MACHINE is set below as well.
  XChangeProperty(display_, window_, backend.atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  // The buffer is zeroed and one byte is held back, so the name stays terminated even when
  // gethostname cuts it.
  char host[256] = {0};
  if (gethostname(host, sizeof(host) - 1) == 0) {
    char* hosts[] = {host};
    XTextProperty machine{};
    if (XStringListToTextProperty(hosts, 1, &machine)) {
      XSetWMClientMachine(display_, window_, &machine);
      XFree(machine.value);
    }
  }

  const Atom type = backend.atom("_NET_WM_WINDOW_TYPE");
  // A window with an owner is marked as a dialog, and it is made transient for the owner's X
  // window when the owner is registered here.
  Atom kind = backend.atom(params.owner ? "_NET_WM_WINDOW_TYPE_DIALOG" : "_NET_WM_WINDOW_TYPE_NORMAL");
  XChangeProperty(display_, window_, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&kind), 1);
  if (params.owner) {
    if (Window owner = backend.XidOf(params.owner)) XSetTransientForHint(display_, window_, owner);
  }
  // Title and size hints are set before the window is first mapped, so the window manager sees
  // them at the first map.
  SetTitle(params.title);
  ApplySizeHints();
  backend.Register(this);
}

X11Window::~X11Window() {
  // Unregistering comes first, so no event dispatch can find this window once its X resources are
  // gone.
  backend_.Unregister(this);
  XFreeGC(display_, gc_);
  XDestroyWindow(display_, window_);
  if (own_colormap_) XFreeColormap(display_, colormap_);
  // The flush sends the destruction to the server even when no other request follows soon.
  XFlush(display_);
}

void X11Window::SetTitle(const std::wstring& title) {
  std::string utf8 = kx_common::string_helper::wide_to_utf8(title);
  // Newer clients read _NET_WM_NAME (UTF-8); WM_NAME holds Latin-1 text
  // (STRING) or, for other letters, compound text.
  XChangeProperty(display_, window_, backend_.atom("_NET_WM_NAME"), backend_.atom("UTF8_STRING"), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()),
                  static_cast<int>(utf8.size()));
  char* list[] = {utf8.data()};
  XTextProperty name{};
  // Success or a positive count of unconvertible characters is accepted; a negative error falls
  // back to Latin-1 with '?'.
  if (Xutf8TextListToTextProperty(display_, list, 1, XStdICCTextStyle, &name) >= Success) {
    XSetWMName(display_, window_, &name);
    XFree(name.value);
  } else {
    const std::string latin1 = Latin1(title);
    XStoreName(display_, window_, latin1.c_str());
  }
}

void X11Window::ApplySizeHints() {
  XSizeHints* hints = XAllocSizeHints();
  // USPosition is set beside PPosition so window managers keep the given position rather than
  // placing the window themselves.
  hints->flags = PPosition | USPosition | PSize;
  hints->x = bounds_.left;
  hints->y = bounds_.top;
  hints->width = bounds_.Width();
  hints->height = bounds_.Height();
  // Equal minimum and maximum sizes tell the window manager that the window cannot be resized.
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
      // A window that is already mapped can take the focus at once; a newly mapped one waits for
      // MapNotify and OnMapped.
      if (take_focus) XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    }
    if (take_focus) {
      // Ask a window manager to activate it, if one runs.
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = window_;
      e.xclient.message_type = backend_.atom("_NET_ACTIVE_WINDOW");
      e.xclient.format = 32;
      // Source indication 1 marks the activation request as coming from an application.
      e.xclient.data.l[0] = 1;
      e.xclient.data.l[1] = CurrentTime;
      // EWMH requests go to the root window with these masks, where the window manager listens.
      XSendEvent(display_, RootWindow(display_, backend_.screen()), False,
                 SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }
    visible_ = true;
  } else if (visible_) {
    XUnmapWindow(display_, window_);
    visible_ = false;
  }
  // The flush lets the map or unmap take effect without waiting for the next pass of the event
  // loop.
  XFlush(display_);
}

void X11Window::OnMapped() {
  if (focus_on_map_) {
    focus_on_map_ = false;
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
  }
}

bool X11Window::NeedsShape() const {
  // A translucent window needs shaping when its alpha cannot reach the screen, because it got no
  // 32-bit visual or because no compositing manager runs. Without the Shape extension the frame is
  // sent as it is.
  return translucent_ && backend_.has_shape() && (depth_ != 32 || !backend_.composited());
}

void X11Window::ShapeTo(const unsigned char* data, int w, int h, int stride) {
  // One entry per pixel, left zero for pixels that are cut away; the window shows nothing outside
  // its shape.
  opaque_.assign(static_cast<std::size_t>(w) * h, 0);
  // Rows with the same runs of kept pixels form one band of rectangles.
  std::vector<XRectangle> rects;
  // runs are the kept [x0, x1) spans of the current row; band_runs are those of the band that
  // began at band_top.
  std::vector<std::pair<int, int>> runs, band_runs;
  int band_top = 0;
  // Emits one rectangle for each run of the open band, from band_top down to bottom: the run (4,
  // 96) from row 10 to row 12 gives x 4, y 10, 92 wide and 2 high.
  auto close_band = [&](int bottom) {
    for (const auto& [x0, x1] : band_runs) {
      rects.push_back({static_cast<short>(x0), static_cast<short>(band_top), static_cast<unsigned short>(x1 - x0),
                       static_cast<unsigned short>(bottom - band_top)});
    }
  };
  for (int y = 0; y < h; ++y) {
    runs.clear();
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    std::uint32_t* out = opaque_.data() + static_cast<std::size_t>(y) * w;
    int start = -1;
    // x goes one past the row's end, where the pixel counts as not kept, so a run that reaches the
    // right edge is closed.
    for (int x = 0; x <= w; ++x) {
      const std::uint32_t p = x < w ? row[x] : 0;
      const unsigned a = p >> 24;
      const bool kept = x < w && a >= kShapeAlpha;
      if (kept) {
        // cairo's colours are multiplied by alpha; drawn opaque they are not.
        auto channel = [&](int shift) { return std::min(255u, (((p >> shift) & 0xFF) * 255 + a / 2) / a) << shift; };
        // A fully opaque pixel is already correct and is copied unchanged.
        out[x] = a == 0xFF ? p : 0xFF000000u | channel(16) | channel(8) | channel(0);
        if (start < 0) start = x;
      } else if (start >= 0) {
        runs.emplace_back(start, x);
        start = -1;
      }
    }
    // A row whose runs differ ends the band above it. Bands then run top to bottom with runs left
    // to right, the YXBanded order given to the server.
    if (runs != band_runs) {
      close_band(y);
      band_runs = runs;
      band_top = y;
    }
  }
  // The last band ends at the frame's bottom.
  close_band(h);
  // The server hears only of a changed shape, so redrawing the same outline sends no shape
  // request.
  if (!shaped_ || !SameRects(rects, shape_)) {
    XShapeCombineRectangles(display_, window_, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()),
                            ShapeSet, YXBanded);
    shape_ = std::move(rects);
    shaped_ = true;
  }
}

void X11Window::Unshape() {
  if (!shaped_) return;
  // None as the mask removes the bounding shape, so the whole window shows again.
  XShapeCombineMask(display_, window_, ShapeBounding, 0, 0, None, ShapeSet);
  shape_.clear();
  opaque_.clear();
  shaped_ = false;
}

void X11Window::Present(cairo_surface_t* frame) {
  if (!visible_) return;
  // The flush makes cairo finish pending drawing before its pixels are read directly.
  cairo_surface_flush(frame);
  const int w = cairo_image_surface_get_width(frame);
  const int h = cairo_image_surface_get_height(frame);
  int stride = cairo_image_surface_get_stride(frame);
  unsigned char* data = cairo_image_surface_get_data(frame);
  if (!data || w <= 0 || h <= 0) return;
  if (NeedsShape()) {
    ShapeTo(data, w, h, stride);
    // opaque_ is a tightly packed copy, so its stride is four bytes per pixel.
    data = reinterpret_cast<unsigned char*>(opaque_.data());
    stride = w * 4;
  } else {
    Unshape();
  }
  // The XImage borrows the pixels; a bitmap pad of 32 and the given stride describe cairo's rows
  // as they are.
  XImage* image = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                               reinterpret_cast<char*>(data), static_cast<unsigned>(w),
                               static_cast<unsigned>(h), 32, stride);
  if (!image) return;
  // cairo's pixels are 32-bit words in host order; Xlib converts as needed.
  image->byte_order = HostIsLittleEndian() ? LSBFirst : MSBFirst;
  // At most the window's size is copied, so a frame larger than the window is clipped.
  XPutImage(display_, window_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(std::min(w, bounds_.Width())),
            static_cast<unsigned>(std::min(h, bounds_.Height())));
  image->data = nullptr;  // the pixels belong to cairo or to this window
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
  // Sizes that do not match the pixel count are rejected.
  if (width <= 0 || height <= 0 || argb.size() != static_cast<std::size_t>(width) * height) return;
  // Format 32 properties travel as longs.
  std::vector<unsigned long> data;
  data.reserve(argb.size() + 2);
  // The property holds width, then height, then the pixels row by row.
  data.push_back(static_cast<unsigned long>(width));
  data.push_back(static_cast<unsigned long>(height));
  for (std::uint32_t p : argb) data.push_back(p);
  XChangeProperty(display_, window_, backend_.atom("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
}

// The move itself happens in DispatchEvents, on each MotionNotify, until the left button is
// released.
void X11Window::BeginMove(Point screen_point) { backend_.StartMove(this, screen_point, bounds_); }

void X11Window::MoveBy(Point start_pointer, Rect start_bounds, int root_x, int root_y) {
  // E.g. a start at pointer (100, 50) with bounds at left 200, top 80, and the pointer now at
  // (130, 45), give dx 30, dy -5 and a window at (230, 75).
  const int dx = root_x - start_pointer.x;
  const int dy = root_y - start_pointer.y;
  bounds_ = start_bounds.Offset(dx, dy);
  XMoveWindow(display_, window_, bounds_.left, bounds_.top);
}

// --- events -------------------------------------------------------------------------

void X11Backend::DispatchEvents(EventSink& sink) {
  // Drains only what is already queued, without waiting for more, so the caller can wait on
  // EventFd between calls.
  while (XPending(display_) > 0) {
    XEvent e;
    XNextEvent(display_, &e);
    // XFixes events are numbered from the extension's event base, so they are told apart before
    // the window lookup.
    if (has_xfixes_ && e.type == xfixes_event_base_ + XFixesSelectionNotify) {
      const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
      if (notify.selection == cm_selection_) SetComposited(notify.owner != None, sink);
      continue;
    }
    auto it = windows_.find(e.xany.window);
    // Events for windows that are not registered are dropped.
    if (it == windows_.end()) continue;
    X11Window* w = it->second;
    const WindowHandle target = w->handle();
    switch (e.type) {
      case Expose:
        // Exposures come in a series; only the last one, with count 0, asks for a redraw.
        if (e.xexpose.count == 0) sink.InvalidateWindow(target);
        break;
      case MapNotify:
        w->OnMapped();
        // The window is drawn once mapped, since a frame sent before the map does not show.
        sink.InvalidateWindow(target);
        break;
      case ButtonPress: {
        const Point p{e.xbutton.x, e.xbutton.y};
        // Buttons 4 and 5 are the wheel's up and down steps in X; they become wheel messages with
        // a direction of 1 or -1.
        if (e.xbutton.button == Button4 || e.xbutton.button == Button5) {
          const WPARAM dir = static_cast<WPARAM>(e.xbutton.button == Button4 ? 1 : -1);
          sink.DeliverEvent(target, kWmMouseWheel, dir, MakePointParam(p.x, p.y));
          break;
        }
        if (e.xbutton.button != Button1) break;
        // A second press on the same window within 400 ms and less than 5 pixels away counts as a
        // double click, e.g. (10, 10) and then (13, 12) 250 ms later.
        const bool dbl = last_click_window_ == e.xbutton.window && e.xbutton.time - last_click_time_ < 400 &&
                         std::abs(p.x - last_click_point_.x) < 5 && std::abs(p.y - last_click_point_.y) < 5;
        if (dbl) {
          // Forgetting the window makes a third click start a new pair rather than give another
          // double click.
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
        // A release that ends a move is delivered to no window.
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
          // Moves use root coordinates, because window-relative ones shift as the window moves.
          w->MoveBy(move_pointer_, move_bounds_, e.xmotion.x_root, e.xmotion.y_root);
          break;
        }
        sink.DeliverEvent(target, kWmMouseMove, 0, MakePointParam(e.xmotion.x, e.xmotion.y));
        break;
      }
      case LeaveNotify:
        // Leaving is not reported during a move, when the pointer can run ahead of the window.
        if (!moving_) sink.DeliverEvent(target, kWmMouseLeave, 0, 0);
        break;
      case KeyPress: {
        const KeySym key = XLookupKeysym(&e.xkey, 0);
        // Only Alt+F4 is handled, as the close command; no other key reaches the sink.
        if (key == XK_F4 && (e.xkey.state & Mod1Mask)) sink.DeliverEvent(target, kWmSysCommand, kScClose, 0);
        break;
      }
      case ClientMessage:
        // The window manager's close, asked for through WM_DELETE_WINDOW.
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

void SetWindowClass(const std::string& instance, const std::string& class_name) {
  // Read as each window is created, so it takes effect on every window only when set before the
  // first one.
  g_class_instance = instance;
  g_class_name = class_name;
}

std::unique_ptr<Backend> CreateX11Backend() {
  // Xlib's thread support must be turned on before any other Xlib call.
  XInitThreads();
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  // The handler is process-wide and covers every display.
  XSetErrorHandler(IgnoreXError);
  LOG_INFO("windows shown on X display %s", DisplayString(display));
  return std::make_unique<X11Backend>(display);
}

}  // namespace uikit
