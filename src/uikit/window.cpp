/*
 * Implements a window's life on top of the process-wide MessageLoop and a display backend. Create
 * registers a handle and delivers kWmCreate, but the display's window is made lazily by
 * CreateNative, so position, size and title set before then are kept in bounds_ and title_ and
 * applied at that point. Messages arrive through Receive, which drops input while the window is
 * disabled, and HandleMessage turns kWmClose into DestroyWindow. DestroyWindow unregisters the
 * handle, hands the close value to a waiting ShowModal and calls OnFinalMessage last.
 */
#include "uikit/window.h"

#include <algorithm>

#include "kx_common/log/logger.h"

namespace uikit {

namespace {

// Receive drops these while the window is disabled, as an owner is during ShowModal.
bool IsInputMessage(unsigned msg) {
  switch (msg) {
    case kWmMouseMove:
    case kWmLButtonDown:
    case kWmLButtonUp:
    case kWmLButtonDblClk:
    case kWmMouseWheel:
    case kWmNcLButtonDblClk:
    case kWmKeyDown:
    case kWmSysCommand:
      return true;
    default:
      return false;
  }
}

}  // namespace

CWindowWnd::CWindowWnd() = default;

// Unlike DestroyWindow, this sends no kWmDestroy, takes no snapshot and does not call
// OnFinalMessage.
CWindowWnd::~CWindowWnd() {
  if (handle_) {
    // Destroyed without DestroyWindow: no more messages, just let go.
    native_.reset();
    MessageLoop::Instance().Unregister(handle_);
    handle_ = 0;
  }
}

bool CWindowWnd::IsWindow() const { return handle_ != 0 && MessageLoop::Instance().IsWindow(handle_); }

bool CWindowWnd::Create(WindowHandle parent, const std::wstring& title, std::uint32_t style,
                        std::uint32_t ex_style, int x, int y, int cx, int cy) {
  (void)ex_style;
  // A window is created at most once.
  if (handle_) return false;
  MessageLoop& loop = MessageLoop::Instance();
  // The handle is registered before kWmCreate, so the handler can already post messages.
  handle_ = loop.Register(this);
  owner_ = parent;
  style_ = style;
  title_ = title;
  // kUseDefault or negative sizes become 0; a kUseDefault coordinate defers placement to centring
  // on the monitor when the display's window is made.
  const int w = cx == kUseDefault ? 0 : std::max(0, cx);
  const int h = cy == kUseDefault ? 0 : std::max(0, cy);
  bounds_ = {0, 0, w, h};
  center_on_create_ = x == kUseDefault || y == kUseDefault;
  if (!center_on_create_) bounds_ = {x, y, x + w, y + h};

  // A handler answering -1 refuses creation, and the window is destroyed at once.
  if (Receive(kWmCreate, 0, 0) == -1) {
    LOG_ERROR("window %ls refused to be created", GetWindowClassName().c_str());
    DestroyWindow();
    return false;
  }
  CreateNative(false);
  // False when a handler destroyed the window during creation.
  return IsWindow();
}

void CWindowWnd::CreateNative(bool translucent) {
  if (native_ || !handle_) return;
  // Centring happens here rather than in Create, so a size set in between is what gets centred.
  if (center_on_create_) {
    const Rect monitor = Backend::Get().MonitorRect();
    const int w = bounds_.Width();
    const int h = bounds_.Height();
    const int x = monitor.left + (monitor.Width() - w) / 2;
    const int y = monitor.top + (monitor.Height() - h) / 2;
    bounds_ = {x, y, x + w, y + h};
  }
  NativeWindowParams params;
  params.handle = handle_;
  params.owner = owner_;
  params.class_name = GetWindowClassName();
  params.title = title_;
  params.bounds = bounds_;
  params.translucent = translucent;
  native_ = Backend::Get().CreateNativeWindow(params);
  native_->SetResizable((style_ & kWsThickFrame) != 0);
}

void CWindowWnd::ShowWindow(bool show, bool take_focus) {
  if (!native_) CreateNative(false);
  if (!native_) return;
  const bool was_visible = native_->IsVisible();
  native_->Show(show, take_focus);
  // Only a change from hidden to shown requests a snapshot and repaints everything.
  if (show && !was_visible) {
    native_->RequestSnapshot("shown");
    InvalidateAll();
    // The first frame is drawn at once rather than when the loop is next idle.
    PaintIfNeeded();
  }
}

bool CWindowWnd::IsWindowVisible() const { return native_ && native_->IsVisible(); }

unsigned CWindowWnd::ShowModal() {
  MessageLoop& loop = MessageLoop::Instance();
  if (!handle_) return 0;
  // DestroyWindow writes close_value_ into this shared result, which ShowModal returns once the
  // nested loop ends.
  auto result = std::make_shared<unsigned>(0);
  modal_result_ = result;
  // Handles, not pointers, are kept and the owner is looked up again afterwards, since either
  // window may be destroyed while the nested loop runs.
  const WindowHandle me = handle_;
  const WindowHandle owner_handle = owner_;
  if (auto* owner = dynamic_cast<CWindowWnd*>(loop.Find(owner_handle))) owner->EnableWindow(false);
  ShowWindow(true, true);
  // Without a display, a kit message is queued to this window straight away.
  if (Backend::Get().IsHeadless()) PostMessage(kWmKitHeadlessAnswer);

  // The nested loop runs until this handle is no longer registered, which DestroyWindow brings
  // about.
  const bool completed = loop.RunUntil([&loop, me] { return !loop.IsWindow(me); });

  if (auto* owner = dynamic_cast<CWindowWnd*>(loop.Find(owner_handle))) {
    owner->EnableWindow(true);
    owner->SetForeground();
  }
  if (!completed) {
    // The loop is ending: the window goes with it.
    if (auto* self = dynamic_cast<CWindowWnd*>(loop.Find(me))) self->DestroyWindow();
    return 0;
  }
  return *result;
}

void CWindowWnd::Close(unsigned value) {
  // Posted, so the window closes when the loop reaches the message; the value travels in wparam to
  // HandleMessage.
  if (handle_) MessageLoop::Instance().Post(handle_, kWmClose, value, 0);
}

void CWindowWnd::CenterWindow() {
  const Rect own = GetWindowRect();
  Rect area = Backend::Get().MonitorRect();
  // Centres on the owner while it is visible, otherwise on the monitor.
  if (auto* owner = dynamic_cast<CWindowWnd*>(MessageLoop::Instance().Find(owner_))) {
    if (owner->IsWindowVisible()) area = owner->GetWindowRect();
  }
  const int x = area.left + (area.Width() - own.Width()) / 2;
  const int y = area.top + (area.Height() - own.Height()) / 2;
  SetWindowPos({x, y, x + own.Width(), y + own.Height()});
}

void CWindowWnd::ResizeClient(int cx, int cy) {
  const Rect r = GetWindowRect();
  // Captured before SetWindowPos, which clears centring while no display window exists; restoring
  // it keeps a window resized before showing centred.
  const bool keep_centring = !native_ && center_on_create_;
  SetWindowPos({r.left, r.top, r.left + std::max(0, cx), r.top + std::max(0, cy)});
  center_on_create_ = center_on_create_ || keep_centring;
}

Rect CWindowWnd::GetWindowRect() const { return native_ ? native_->GetBounds() : bounds_; }

void CWindowWnd::SetWindowPos(const Rect& screen_rect) {
  // The old size is read before bounds_ changes, so kWmSize goes out only when width or height
  // really changes; a move alone sends nothing.
  const Size old{GetWindowRect().Width(), GetWindowRect().Height()};
  bounds_ = screen_rect;
  if (native_) {
    native_->SetBounds(screen_rect);
  } else {
    // Placed explicitly: no centring when the display's window is made.
    center_on_create_ = false;
  }
  if (old.cx != screen_rect.Width() || old.cy != screen_rect.Height()) {
    // Width and height travel packed as a point, 16 bits each.
    Receive(kWmSize, 0, MakePointParam(screen_rect.Width(), screen_rect.Height()));
  }
}

void CWindowWnd::SetWindowText(const std::wstring& title) {
  title_ = title;
  if (native_) native_->SetTitle(title);
}

void CWindowWnd::ModifyStyle(std::uint32_t remove, std::uint32_t add) {
  style_ = (style_ & ~remove) | add;
  if (native_) native_->SetResizable((style_ & kWsThickFrame) != 0);
}

void CWindowWnd::SetForeground() {
  if (native_ && native_->IsVisible()) native_->Show(true, true);
}

void CWindowWnd::SetIcon(const std::vector<std::uint32_t>& argb, int width, int height) {
  if (!native_) CreateNative(false);
  if (native_) native_->SetIcon(argb, width, height);
}

bool CWindowWnd::PostMessage(unsigned msg, WPARAM w, LPARAM l) {
  if (!handle_) return false;
  return MessageLoop::Instance().Post(handle_, msg, w, l);
}

// Synchronous, and filtered for input exactly as posted messages are.
LRESULT CWindowWnd::SendMessage(unsigned msg, WPARAM w, LPARAM l) { return Receive(msg, w, l); }

void CWindowWnd::DestroyWindow() {
  if (!handle_) return;
  // Kept because handle_ is cleared below and OnFinalMessage still needs the old value.
  const WindowHandle h = handle_;
  // The handler runs while the handle is still registered and the display window still exists.
  HandleMessage(kWmDestroy, 0, 0);
  if (native_ && native_->IsVisible()) {
    // The last look of a window that was seen.
    if (cairo_surface_t* frame = RenderForSnapshot()) {
      native_->RequestSnapshot("closed");
      native_->Present(frame);
      cairo_surface_destroy(frame);
    }
  }
  native_.reset();
  // Unregistering is what ends a ShowModal waiting on this handle.
  MessageLoop::Instance().Unregister(h);
  handle_ = 0;
  if (modal_result_) *modal_result_ = close_value_;
  modal_result_.reset();
  // Called last, after the window is fully detached; nothing of this object is touched after it.
  OnFinalMessage(h);
}

LRESULT CWindowWnd::Receive(unsigned msg, WPARAM w, LPARAM l) {
  if (!enabled_ && IsInputMessage(msg)) return 0;
  return HandleMessage(msg, w, l);
}

LRESULT CWindowWnd::HandleMessage(unsigned msg, WPARAM w, LPARAM l) {
  (void)l;
  switch (msg) {
    case kWmClose:
      // The value stored here is the one DestroyWindow hands to ShowModal.
      close_value_ = static_cast<unsigned>(w);
      DestroyWindow();
      return 0;
    case kWmSysCommand:
      if (w == kScMinimize) {
        if (native_) native_->Minimize();
      } else if (w == kScClose) {
        // Closed by the user (window manager, keyboard): the value is 0.
        PostMessage(kWmClose, 0, 0);
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace uikit
