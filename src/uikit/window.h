#pragma once
// A top-level window of the kit: created hidden, shown, centred, moved,
// closed with a value, run modally (a nested message loop that returns the
// value given to Close), and fed messages from the loop. Programs derive from
// WindowImplBase, which adds the layout; this class knows nothing of
// controls. PostMessage and Close may be called from any thread, everything
// else on the UI thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uikit/backend.h"
#include "uikit/message_loop.h"
#include "uikit/ui_base.h"

namespace uikit {

class CWindowWnd : public MessageTarget {
 public:
  CWindowWnd();
  ~CWindowWnd() override;
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  WindowHandle GetHWND() const { return handle_; }
  // True while the window exists (between Create and its destruction).
  bool IsWindow() const;
  virtual std::wstring GetWindowClassName() const = 0;

  // Creates the window, hidden, and has it handle kWmCreate before returning.
  // `parent` owns the window (it stays above it). kUseDefault for a position
  // centres it on the monitor windows open on (Backend::MonitorRect); for a
  // size, 0 (the layout usually sets it).
  // False when the window refused to be created.
  bool Create(WindowHandle parent, const std::wstring& title, std::uint32_t style,
              std::uint32_t ex_style, int x = kUseDefault, int y = kUseDefault, int cx = kUseDefault,
              int cy = kUseDefault);
  void ShowWindow(bool show = true, bool take_focus = true);
  bool IsWindowVisible() const;
  // Shows the window, disables its owner and runs the message loop until the
  // window is closed; gives the value it was closed with. When the loop is
  // asked to quit meanwhile, gives 0 and leaves the quit to the outer loop.
  unsigned ShowModal();
  // Asks the window to close with `value` (kWmClose). Any thread.
  void Close(unsigned value = 1);
  // Centres the window over its owner, or over the monitor without one.
  void CenterWindow();
  // New client size, same position.
  void ResizeClient(int cx, int cy);
  Rect GetWindowRect() const;
  void SetWindowPos(const Rect& screen_rect);
  void SetWindowText(const std::wstring& title);
  std::uint32_t GetStyle() const { return style_; }
  void ModifyStyle(std::uint32_t remove, std::uint32_t add);
  bool IsEnabled() const { return enabled_; }
  // A disabled window takes no mouse or keyboard input.
  void EnableWindow(bool enable) { enabled_ = enable; }
  void SetForeground();
  // `argb`: width*height pixels 0xAARRGGBB.
  void SetIcon(const std::vector<std::uint32_t>& argb, int width, int height);
  WindowHandle GetOwner() const { return owner_; }

  bool PostMessage(unsigned msg, WPARAM w = 0, LPARAM l = 0);  // any thread
  LRESULT SendMessage(unsigned msg, WPARAM w = 0, LPARAM l = 0);
  // Destroys the window now: kWmDestroy, then the display's window goes.
  void DestroyWindow();
  NativeWindow* GetNative() const { return native_.get(); }

  // MessageTarget: filters input while disabled, then HandleMessage.
  LRESULT Receive(unsigned msg, WPARAM w, LPARAM l) override;
  void PaintIfNeeded() override {}
  void InvalidateAll() override {}

 protected:
  // The window's messages. The default closes on kWmClose (the value in
  // `w`), minimises on the minimise command and ignores the rest.
  virtual LRESULT HandleMessage(unsigned msg, WPARAM w, LPARAM l);
  // The window is gone; last chance to clean up.
  virtual void OnFinalMessage(WindowHandle) {}
  // The frame to take a snapshot from when the window closes; may be null.
  virtual cairo_surface_t* RenderForSnapshot() { return nullptr; }
  // Makes the display's window now (Create does it after kWmCreate at the
  // latest); `translucent` asks for a visual with alpha.
  void CreateNative(bool translucent);

 private:
  WindowHandle handle_ = 0;
  WindowHandle owner_ = 0;
  std::unique_ptr<NativeWindow> native_;
  std::wstring title_;
  Rect bounds_;  // until the display's window exists
  bool center_on_create_ = true;
  std::uint32_t style_ = 0;
  bool enabled_ = true;
  unsigned close_value_ = 0;
  // Where ShowModal picks up the value after the window is gone.
  std::shared_ptr<unsigned> modal_result_;
};

}  // namespace uikit
