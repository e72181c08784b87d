#pragma once
// Fonts of the window kit: a face name and a pixel size as layouts give them,
// and the installed family that draws them. Faces are resolved through
// fontconfig with Chinese as the preferred language, so a face that is not
// installed ("微软雅黑", "Microsoft Yahei") falls back to an installed CJK
// font instead of drawing boxes. Resolution reads fontconfig's cache (disk on
// first use); results are remembered. UI thread.

#include <string>

namespace uikit {

struct FontSpec {
  std::wstring face;
  int size = 12;  // pixel height of the em at 96 DPI
  bool bold = false;
  bool underline = false;
  bool italic = false;
};

// The family fontconfig chooses for `face`; "sans-serif" when fontconfig
// cannot answer. The first call also checks that some font covers Chinese.
std::string ResolveFontFamily(const std::wstring& face);

// True when an installed font (fontconfig's current configuration) covers
// Chinese; otherwise false after one WARN line that names the Debian
// packages providing such a font. Reads fontconfig's cache.
bool CheckChineseFont();

}  // namespace uikit
