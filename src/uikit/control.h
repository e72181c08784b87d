#pragma once
// The base of every control: name, place in the layout (fixed or floating,
// lengths at 96 DPI scaled by the window's DPI), background colour and image,
// text and font, layout attributes, events and painting. Controls belong to
// one window's paint manager and live on the UI thread.

#include <cairo.h>

#include <functional>
#include <string>

#include "uikit/ui_base.h"

namespace uikit {

class CControlUI;
class CPaintManagerUI;

enum class UiEvent {
  kMouseMove,
  kMouseEnter,
  kMouseLeave,
  kButtonDown,
  kButtonUp,
  kDoubleClick,
  kScrollWheel,  // wparam: +1 up, -1 down (as signed)
  kTimer,        // wparam: the control's timer id
};

struct TEventUI {
  UiEvent type = UiEvent::kMouseMove;
  CControlUI* sender = nullptr;
  Point mouse;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
};

// A control tells its window about user actions ("click", "tabselect").
struct TNotifyUI {
  std::wstring type;
  CControlUI* sender = nullptr;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
};

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  // The class name ("ControlUI") and the interface lookup: a control gives
  // itself for the interface names it implements, else its base's answer.
  virtual std::wstring GetClass() const;
  virtual CControlUI* GetInterface(const std::wstring& name);

  const std::wstring& GetName() const { return name_; }
  void SetName(const std::wstring& name) { name_ = name; }
  virtual std::wstring GetText() const { return text_; }
  virtual void SetText(const std::wstring& text);

  CPaintManagerUI* GetManager() const { return manager_; }
  CControlUI* GetParent() const { return parent_; }
  // Attaches the control (and its children) to a window.
  virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent);
  // Called once the whole layout is attached to its window.
  virtual void DoInit() {}

  // --- layout ---
  const Rect& GetPos() const { return rect_; }
  // Places the control at `rect` (window pixels, already scaled).
  virtual void SetPos(const Rect& rect);
  bool IsFloat() const { return float_; }
  void SetFloat(bool value);
  // Position relative to the parent, at 96 DPI (unscaled).
  Size GetFixedXY() const { return fixed_xy_; }
  void SetFixedXY(Size xy);
  // Fixed lengths: set at 96 DPI, reported scaled by the window's DPI.
  int GetFixedWidth() const;
  int GetFixedHeight() const;
  void SetFixedWidth(int width);
  void SetFixedHeight(int height);
  int GetUnscaledFixedWidth() const { return fixed_size_.cx; }
  int GetUnscaledFixedHeight() const { return fixed_size_.cy; }
  bool IsVisible() const { return visible_; }
  virtual void SetVisible(bool visible);
  bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);
  bool IsMouseEnabled() const { return mouse_enabled_; }
  // Buttons and scroll bars take presses; a press elsewhere in a window's
  // caption area moves the window.
  virtual bool IsInteractive() const { return false; }

  // --- look ---
  Color GetBkColor() const { return bk_color_; }
  void SetBkColor(Color color);
  const std::wstring& GetBkImage() const { return bk_image_; }
  void SetBkImage(const std::wstring& description);
  Color GetTextColor() const { return text_color_; }
  void SetTextColor(Color color);
  int GetFont() const { return font_; }
  void SetFont(int id);

  // Layout attributes; unknown names are ignored.
  virtual void SetAttribute(const std::wstring& name, const std::wstring& value);
  // `name="value" name2="value2"` as in default styles.
  void ApplyAttributeList(const std::wstring& list);

  // Redraw soon / lay out again soon.
  void Invalidate();
  void NeedUpdate();
  void NeedParentUpdate();

  // Depth-first search of this control and its children.
  virtual CControlUI* FindControl(const std::function<bool(CControlUI*)>& match);
  // The visible, mouse-enabled control at `point` (children before parents,
  // the last drawn first); none outside.
  virtual CControlUI* FindControlAt(Point point);

  // Sends "click" for controls that can be clicked; false for others.
  virtual bool Activate();

  // Event entry: gives the event to DoEvent.
  void Event(TEventUI& event) { DoEvent(event); }
  virtual void DoEvent(TEventUI& event);

  virtual void DoPaint(cairo_t* cr, const Rect& paint);
  virtual void PaintBkColor(cairo_t* cr);
  virtual void PaintBkImage(cairo_t* cr);
  virtual void PaintStatusImage(cairo_t* cr);
  virtual void PaintText(cairo_t* cr);
  virtual void PaintBorder(cairo_t* cr);

  // Draws an image description inside `rect` (the control's rectangle when
  // null); a "dest" in the description is taken relative to it. False when
  // the image cannot be drawn.
  bool DrawImage(cairo_t* cr, const std::wstring& description, const Rect* rect = nullptr);

 protected:
  int Scale(int length) const;

  CPaintManagerUI* manager_ = nullptr;
  CControlUI* parent_ = nullptr;
  std::wstring name_;
  std::wstring text_;
  Rect rect_;
  Size fixed_xy_;
  Size fixed_size_;
  bool float_ = false;
  bool visible_ = true;
  bool enabled_ = true;
  bool mouse_enabled_ = true;
  Color bk_color_ = 0;
  Color border_color_ = 0;
  int border_size_ = 0;
  std::wstring bk_image_;
  Color text_color_ = 0;  // 0: the window's default text colour
  Color disabled_text_color_ = 0;
  int font_ = -1;         // -1: the window's default font
};

}  // namespace uikit
