/*
 * Implements rectangle intersection and the parsers that turn layout attribute text into
 * rectangles, sizes, colours and booleans.
 */
#include "uikit/ui_base.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

namespace uikit {

Rect Rect::Intersect(const Rect& o) const {
  Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
         std::min(bottom, o.bottom)};
  // No overlap gives the all-zero rectangle rather than an inverted one.
  if (r.IsEmpty()) return {};
  return r;
}

namespace {

// Reads up to `count` comma-separated integers; gives how many were read.
int ParseInts(const std::wstring& text, int* out, int count) {
  const wchar_t* p = text.c_str();
  int n = 0;
  while (n < count && *p) {
    while (*p && (std::iswspace(*p) || *p == L',')) ++p;
    if (!*p) break;
    wchar_t* end = nullptr;
    const long v = std::wcstol(p, &end, 10);
    if (end == p) break;
    // Values are clamped to ±1000000, and parsing stops at the first text that is not a number, so
    // "1, 2,x,4" reads 2 numbers.
    out[n++] = static_cast<int>(std::clamp<long>(v, -1000000, 1000000));
    p = end;
  }
  return n;
}

}  // namespace

bool ParseRect(const std::wstring& text, Rect& out) {
  int v[4] = {0, 0, 0, 0};
  const int n = ParseInts(text, v, 4);
  // Example: "5,6" gives {5,6,0,0} and returns true.
  out = {v[0], v[1], v[2], v[3]};
  return n > 0;
}

bool ParseSize(const std::wstring& text, Size& out) {
  int v[2] = {0, 0};
  const int n = ParseInts(text, v, 2);
  out = {v[0], v[1]};
  return n > 0;
}

bool ParseColor(const std::wstring& text, Color& out) {
  std::wstring t = text;
  if (t.starts_with(L"#")) {
    t = t.substr(1);
  } else if (t.starts_with(L"0x") || t.starts_with(L"0X")) {
    t = t.substr(2);
  } else {
    return false;
  }
  if ((t.size() != 6 && t.size() != 8) ||
      !std::all_of(t.begin(), t.end(), [](wchar_t c) { return std::iswxdigit(c); })) {
    return false;
  }
  Color c = static_cast<Color>(std::wcstoul(t.c_str(), nullptr, 16));
  // Six digits get an opaque alpha: "#263040" becomes 0xFF263040.
  if (t.size() == 6) c |= 0xFF000000u;
  out = c;
  return true;
}

bool ParseBool(const std::wstring& text) {
  std::wstring t = text;
  std::transform(t.begin(), t.end(), t.begin(), [](wchar_t c) { return std::towlower(c); });
  // Any other text, such as "1" or "yes", gives false.
  return t == L"true";
}

}  // namespace uikit
