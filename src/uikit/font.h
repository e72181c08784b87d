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
// cannot answer.
std::string ResolveFontFamily(const std::wstring& face);

}  // namespace uikit
