/*
 * Connects one window to its control tree. It owns the root control, fonts, default attribute
 * lists per tag, a PNG image cache read from the resource package, the DPI scale and the mapping
 * from control timers to window timers. MessageHandler turns window messages into control events
 * while tracking the hovered and the capturing control. Render lays out the tree at the client
 * size and draws it into a new ARGB surface, which PaintNow hands to the native window. Init must
 * bind the window before timers, DPI resizing or painting have any effect.
 */
#include "uikit/paint_manager.h"

#include <algorithm>
#include <mutex>

#include "kx_common/log/logger.h"
#include "kx_common/other/string_helper.h"
#include "uikit/message_loop.h"
#include "uikit/window.h"

namespace uikit {

namespace sh = kx_common::string_helper;

namespace {

// Process-wide module instance shared by all managers and guarded by a mutex.
std::mutex g_instance_lock;
std::shared_ptr<const ModuleInstance> g_instance;

// a * b / c rounded half away from zero.
int MulDiv(int a, int b, int c) {
  if (c == 0) return 0;
  const long long p = static_cast<long long>(a) * b;
  const long long half = (c < 0 ? -c : c) / 2;
  return static_cast<int>(((p < 0) != (c < 0)) ? (p - half) / c : (p + half) / c);
}

}  // namespace

// The default font applies until a layout sets another.
CPaintManagerUI::CPaintManagerUI() { default_font_ = FontSpec{L"Microsoft Yahei", 12, false, false, false}; }

CPaintManagerUI::~CPaintManagerUI() {
  // Controls leave while the manager still answers their goodbyes.
  root_.reset();
  // The window's timers go as well, so no timer message reaches this manager afterwards.
  if (window_ && window_->GetHWND()) MessageLoop::Instance().KillTimers(window_->GetHWND());
}

void CPaintManagerUI::SetInstance(std::shared_ptr<const ModuleInstance> instance) {
  std::lock_guard<std::mutex> lock(g_instance_lock);
  g_instance = std::move(instance);
}

std::shared_ptr<const ModuleInstance> CPaintManagerUI::GetInstance() {
  std::lock_guard<std::mutex> lock(g_instance_lock);
  return g_instance;
}

int CPaintManagerUI::MessageLoop() { return uikit::MessageLoop::Instance().Run(); }

void CPaintManagerUI::Init(CWindowWnd* window) {
  window_ = window;
  dpi_ = GetMonitorDpi();
  // scale_ is a percentage of 96 DPI: 144 DPI gives 150.
  scale_ = MulDiv(dpi_, 100, 96);
}

void CPaintManagerUI::SetResourcePackage(std::shared_ptr<ResourcePackage> package) {
  package_ = std::move(package);
  // Both caches are keyed by file name within the old package, so they are emptied.
  images_.clear();
  missing_images_.clear();
}

// Misses are remembered in missing_images_, so a missing or undecodable file is not read again
// until the package changes. Without a package every request counts as a miss.
std::shared_ptr<Image> CPaintManagerUI::GetImage(const std::wstring& file) {
  if (auto it = images_.find(file); it != images_.end()) return it->second;
  if (missing_images_.count(file)) return nullptr;
  std::shared_ptr<Image> image;
  if (package_) {
    if (auto bytes = package_->Read(file)) {
      image = Image::DecodePng(*bytes);
      if (!image) LOG_ERROR("%s is not a PNG image", sh::wide_to_utf8(file).c_str());
    }
  }
  if (!image) {
    missing_images_[file] = true;
    return nullptr;
  }
  images_[file] = image;
  return image;
}

// Hover and capture are cleared first because they point into the old tree. root_.reset then
// deletes that tree and takes ownership of the new one before binding it, initialising it and
// asking for a layout.
bool CPaintManagerUI::AttachDialog(CControlUI* root) {
  if (!root) return false;
  hot_ = nullptr;
  captured_ = nullptr;
  root_.reset(root);
  root->SetManager(this, nullptr);
  root->DoInit();
  NeedUpdate();
  return true;
}

// An empty name never matches, even controls that have no name.
CControlUI* CPaintManagerUI::FindControl(const std::wstring& name) const {
  if (!root_ || name.empty()) return nullptr;
  return root_->FindControl([&name](CControlUI* c) { return c->GetName() == name; });
}

CControlUI* CPaintManagerUI::FindControl(Point point) const {
  return root_ ? root_->FindControlAt(point) : nullptr;
}

// Drops every reference the manager keeps to the control, so no timer, hover or capture event
// reaches it afterwards.
void CPaintManagerUI::ReleaseControl(CControlUI* control) {
  KillTimer(control);
  if (hot_ == control) hot_ = nullptr;
  if (captured_ == control) captured_ = nullptr;
}

void CPaintManagerUI::SetDefaultFont(const std::wstring& face, int size, bool bold, bool underline,
                                     bool italic) {
  default_font_ = FontSpec{face, size, bold, underline, italic};
  Invalidate();
}

void CPaintManagerUI::AddFont(int id, const FontSpec& font) {
  fonts_[id] = font;
  Invalidate();
}

// Unknown ids give the default font, so a control's font id with no matching Font element still
// draws.
FontSpec CPaintManagerUI::GetFont(int id) const {
  if (auto it = fonts_.find(id); it != fonts_.end()) return it->second;
  return default_font_;
}

// A later list for the same control name replaces the earlier one.
void CPaintManagerUI::AddDefaultAttributeList(const std::wstring& control_name, const std::wstring& list) {
  default_attributes_[control_name] = list;
}

std::wstring CPaintManagerUI::GetDefaultAttributeList(const std::wstring& control_name) const {
  auto it = default_attributes_.find(control_name);
  return it == default_attributes_.end() ? std::wstring() : it->second;
}

int CPaintManagerUI::GetMonitorDpi() const { return Backend::Get().MonitorDpi(); }

// A DPI of zero or less is ignored. The window keeps its size relative to the scale: 400 wide at
// scale 100 becomes 600 at 150.
void CPaintManagerUI::SetDPI(int dpi) {
  if (dpi <= 0) return;
  const int old_scale = scale_;
  dpi_ = dpi;
  scale_ = MulDiv(dpi, 100, 96);
  if (window_ && old_scale != scale_) {
    const Rect r = window_->GetWindowRect();
    window_->ResizeClient(MulDiv(r.Width(), scale_, old_scale), MulDiv(r.Height(), scale_, old_scale));
  }
  NeedUpdate();
}

// Converts a 96-DPI length to pixels: 10 at scale 150 gives 15.
int CPaintManagerUI::ScaleValue(int length) const { return MulDiv(length, scale_, 100); }

// Each control and id pair gets its own window timer id from next_window_timer_; setting the same
// pair again restarts that window timer with the new interval. Without a window handle nothing is
// set and the result is false.
bool CPaintManagerUI::SetTimer(CControlUI* control, unsigned id, unsigned interval_ms) {
  if (!control || !window_ || !window_->GetHWND()) return false;
  for (const ControlTimer& t : timers_) {
    if (t.control == control && t.id == id) {
      MessageLoop::Instance().SetTimer(window_->GetHWND(), t.window_timer, interval_ms);
      return true;
    }
  }
  const unsigned window_timer = next_window_timer_++;
  timers_.push_back({control, id, window_timer});
  MessageLoop::Instance().SetTimer(window_->GetHWND(), window_timer, interval_ms);
  return true;
}

// Removes only the first matching entry, stopping its window timer while the window still has a
// handle.
bool CPaintManagerUI::KillTimer(CControlUI* control, unsigned id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->control == control && it->id == id) {
      if (window_ && window_->GetHWND()) MessageLoop::Instance().KillTimer(window_->GetHWND(), it->window_timer);
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

void CPaintManagerUI::KillTimer(CControlUI* control) {
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->control == control) {
      if (window_ && window_->GetHWND()) MessageLoop::Instance().KillTimer(window_->GetHWND(), it->window_timer);
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

bool CPaintManagerUI::HasTimer(CControlUI* control, unsigned id) const {
  return std::any_of(timers_.begin(), timers_.end(),
                     [&](const ControlTimer& t) { return t.control == control && t.id == id; });
}

// Null and an already added notifier are ignored, so each is notified once per message.
void CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
  if (notifier && std::find(notifiers_.begin(), notifiers_.end(), notifier) == notifiers_.end()) {
    notifiers_.push_back(notifier);
  }
}

void CPaintManagerUI::SendNotify(CControlUI* control, const std::wstring& type, WPARAM w, LPARAM l) {
  TNotifyUI msg{type, control, w, l};
  // Copy: a notifier may add another.
  const std::vector<INotifyUI*> notifiers = notifiers_;
  for (INotifyUI* n : notifiers) n->Notify(msg);
}

void CPaintManagerUI::SetClientSize(Size size) {
  if (size == client_size_) return;
  client_size_ = size;
  NeedUpdate();
}

void CPaintManagerUI::UpdateLayout() {
  // A pass may ask for another (a scroll bar appearing); two are enough.
  for (int pass = 0; pass < 2 && need_update_; ++pass) {
    need_update_ = false;
    if (root_) root_->SetPos({0, 0, client_size_.cx, client_size_.cy});
  }
  // Clearing the flag here drops a third request, so layout never runs more than twice per call.
  need_update_ = false;
}

cairo_surface_t* CPaintManagerUI::Render() {
  UpdateLayout();
  // At least 1×1, so a zero client size still gives a valid surface.
  const int w = std::max(1, client_size_.cx);
  const int h = std::max(1, client_size_.cy);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  if (!layered_) {
    // An opaque window shows black where the layout draws nothing.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
  }
  // The whole surface is passed as the clip area for the root.
  if (root_ && root_->IsVisible()) root_->DoPaint(cr, {0, 0, w, h});
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  // The caller owns the surface and must destroy it, as PaintNow does.
  return surface;
}

void CPaintManagerUI::PaintNow() {
  // Hidden windows and windows without a native window skip painting and keep their invalid flag.
  // The flag is cleared before rendering, so invalidations made while painting schedule another
  // frame.
  if (!window_ || !window_->GetNative() || !window_->IsWindowVisible()) return;
  invalid_ = false;
  cairo_surface_t* frame = Render();
  window_->GetNative()->Present(frame);
  cairo_surface_destroy(frame);
  ++frames_;
}

void CPaintManagerUI::PaintIfNeeded() {
  if (invalid_ || need_update_) PaintNow();
}

void CPaintManagerUI::RequestSnapshot(const std::string& reason) {
  if (window_ && window_->GetNative()) window_->GetNative()->RequestSnapshot(reason);
  Invalidate();
}

// The old control gets leave before the new one gets enter, and nothing is sent when the hovered
// control is unchanged.
void CPaintManagerUI::SetHot(CControlUI* control, Point point) {
  if (control == hot_) return;
  if (hot_) {
    TEventUI leave{UiEvent::kMouseLeave, hot_, point, 0, 0};
    hot_->Event(leave);
  }
  hot_ = control;
  if (hot_) {
    TEventUI enter{UiEvent::kMouseEnter, hot_, point, 0, 0};
    hot_->Event(enter);
  }
}

// True means the message was handled; result is always 0.
bool CPaintManagerUI::MessageHandler(unsigned msg, WPARAM w, LPARAM l, LRESULT& result) {
  result = 0;
  switch (msg) {
    case kWmTimer: {
      // The window timer id is mapped back to the control and its own id; an id not found is left
      // unhandled for the window.
      for (const ControlTimer& t : timers_) {
        if (t.window_timer == static_cast<unsigned>(w)) {
          TEventUI event{UiEvent::kTimer, t.control, {}, t.id, 0};
          t.control->Event(event);
          return true;
        }
      }
      return false;
    }
    case kWmSize:
      // The new width and height are unpacked from l as if it were a point.
      SetClientSize({PointFromParam(l).x, PointFromParam(l).y});
      return true;
    case kWmMouseMove: {
      const Point p = PointFromParam(l);
      // While a control holds the capture, moves go only to it and hover is not recomputed.
      if (captured_) {
        TEventUI event{UiEvent::kMouseMove, captured_, p, 0, 0};
        captured_->Event(event);
        return true;
      }
      CControlUI* c = FindControl(p);
      SetHot(c, p);
      if (c) {
        TEventUI event{UiEvent::kMouseMove, c, p, 0, 0};
        c->Event(event);
      }
      return true;
    }
    case kWmMouseLeave:
      // Hover is kept while captured, since the pressed control should stay hot.
      if (!captured_) SetHot(nullptr, {});
      return true;
    case kWmLButtonDown:
    case kWmLButtonDblClk: {
      const Point p = PointFromParam(l);
      CControlUI* c = FindControl(p);
      // The right edge is an inset from the client's right side, while the bottom is an absolute
      // height; "0,0,0,32" at 100% covers the full width and the top 32 px. Enabled interactive
      // controls inside that band still get their clicks.
      const Rect caption{ScaleValue(caption_.left), ScaleValue(caption_.top),
                         client_size_.cx - ScaleValue(caption_.right), ScaleValue(caption_.bottom)};
      const bool in_caption = caption.Contains(p) && !(c && c->IsInteractive() && c->IsEnabled());
      if (in_caption) {
        if (msg == kWmLButtonDblClk) {
          // A caption double-click is forwarded as a non-client double-click with hit code 2 for
          // the caption.
          window_->SendMessage(kWmNcLButtonDblClk, 2 /* caption */, l);
        } else if (window_->GetNative()) {
          const Rect r = window_->GetWindowRect();
          // The window origin plus the client point gives the screen point where the move starts.
          window_->GetNative()->BeginMove({r.left + p.x, r.top + p.y});
        }
        return true;
      }
      // Disabled controls receive no press and never take the capture.
      if (c && c->IsEnabled()) {
        captured_ = c;
        TEventUI event{msg == kWmLButtonDown ? UiEvent::kButtonDown : UiEvent::kDoubleClick, c, p, 0, 0};
        c->Event(event);
      }
      return true;
    }
    case kWmLButtonUp: {
      const Point p = PointFromParam(l);
      // Only the capturing control gets the release; hover is then recomputed for the pointer's
      // current position.
      if (CControlUI* c = captured_) {
        captured_ = nullptr;
        TEventUI event{UiEvent::kButtonUp, c, p, 0, 0};
        c->Event(event);
        SetHot(FindControl(p), p);
      }
      return true;
    }
    case kWmMouseWheel: {
      const Point p = PointFromParam(l);
      // The wheel goes to the control under the pointer, with the wheel data passed on in w.
      if (CControlUI* c = FindControl(p)) {
        TEventUI event{UiEvent::kScrollWheel, c, p, w, 0};
        c->Event(event);
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace uikit
