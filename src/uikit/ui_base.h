#pragma once
// Plain types shared by the whole window kit: rectangles and sizes in window
// pixels, colours, window handles and the message numbers the kit and its
// windows exchange. Nothing here touches the display; any thread may use them.

#include <cstdint>
#include <string>

namespace uikit {

struct Point {
  int x = 0;
  int y = 0;
};

struct Size {
  int cx = 0;
  int cy = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  Rect Intersect(const Rect& o) const;
  Rect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  bool operator==(const Rect&) const = default;
};

// 0xAARRGGBB, as layouts write it ("#FF263040").
using Color = std::uint32_t;

// A window's identity as the message queue knows it. A handle never names a
// second window after its own is destroyed, so a message posted to a closed
// window is simply dropped. 0 is no window.
using WindowHandle = std::uint64_t;

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Message numbers. The values follow the well-known desktop numbering so that
// programs written for it read naturally; programs use kWmUser and above.
inline constexpr unsigned kWmCreate = 0x0001;
inline constexpr unsigned kWmDestroy = 0x0002;
inline constexpr unsigned kWmSize = 0x0005;
inline constexpr unsigned kWmClose = 0x0010;        // wparam: the value the window closes with
inline constexpr unsigned kWmQuit = 0x0012;         // wparam: exit code of the message loop
inline constexpr unsigned kWmDisplayChange = 0x007E;
inline constexpr unsigned kWmNcLButtonDblClk = 0x00A3;
inline constexpr unsigned kWmKeyDown = 0x0100;
inline constexpr unsigned kWmSysCommand = 0x0112;  // wparam: kScMinimize, kScClose
inline constexpr unsigned kWmTimer = 0x0113;        // wparam: timer id
inline constexpr unsigned kWmMouseMove = 0x0200;   // lparam: MakePointParam(x, y)
inline constexpr unsigned kWmLButtonDown = 0x0201;
inline constexpr unsigned kWmLButtonUp = 0x0202;
inline constexpr unsigned kWmLButtonDblClk = 0x0203;
inline constexpr unsigned kWmMouseWheel = 0x020A;  // wparam: +1 up, -1 down (as signed)
inline constexpr unsigned kWmMouseLeave = 0x02A3;
inline constexpr unsigned kWmDpiChanged = 0x02E0;
inline constexpr unsigned kWmUser = 0x0400;

inline constexpr WPARAM kScMinimize = 0xF020;
inline constexpr WPARAM kScClose = 0xF060;

// Messages the kit posts to its own windows; programs never use these numbers.
inline constexpr unsigned kWmKitHeadlessAnswer = 0x7F01;

// Window styles: only the bits the kit acts on.
inline constexpr std::uint32_t kWsThickFrame = 0x00040000;   // the user may resize
inline constexpr std::uint32_t kWsMaximizeBox = 0x00010000;
inline constexpr std::uint32_t kWsMinimizeBox = 0x00020000;
inline constexpr std::uint32_t kWsCaption = 0x00C00000;
inline constexpr std::uint32_t kWsSysMenu = 0x00080000;
inline constexpr std::uint32_t kWsOverlappedWindow =
    kWsCaption | kWsSysMenu | kWsThickFrame | kWsMinimizeBox | kWsMaximizeBox;

inline constexpr int kUseDefault = INT32_MIN;  // position or size chosen by the kit

inline LPARAM MakePointParam(int x, int y) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(y) << 16) | static_cast<std::uint16_t>(x));
}
inline Point PointFromParam(LPARAM l) {
  return {static_cast<std::int16_t>(l & 0xFFFF), static_cast<std::int16_t>((l >> 16) & 0xFFFF)};
}

// Parses "l,t,r,b" (blanks allowed). Missing numbers stay 0; false when the
// text holds no number at all.
bool ParseRect(const std::wstring& text, Rect& out);
// Parses "cx,cy".
bool ParseSize(const std::wstring& text, Size& out);
// "#AARRGGBB", "#RRGGBB" (opaque) or "0xAARRGGBB"; false on anything else.
bool ParseColor(const std::wstring& text, Color& out);
// "true" in any case.
bool ParseBool(const std::wstring& text);

}  // namespace uikit
