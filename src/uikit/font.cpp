/*
 * Asks fontconfig which installed family will draw a layout's face name, preferring fonts that
 * cover Chinese, and warns when no installed font covers Chinese. ResolveFontFamily runs that
 * check once per process on its first call, then answers repeated faces from a process-wide cache
 * guarded by a mutex.
 */
#include "uikit/font.h"

#include <fontconfig/fontconfig.h>

#include <map>
#include <mutex>

#include "kx_common/log/logger.h"
#include "kx_common/other/string_helper.h"

namespace uikit {

// Lists the fonts whose language set includes "zh", asking only for their family; coverage means
// the list is not empty. If FcInit fails, covered stays false and the warning is still logged.
bool CheckChineseFont() {
  bool covered = false;
  if (FcInit()) {
    FcPattern* pattern = FcPatternCreate();
    FcLangSet* langs = FcLangSetCreate();
    FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>("zh"));
    FcPatternAddLangSet(pattern, FC_LANG, langs);
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    if (FcFontSet* fonts = FcFontList(nullptr, pattern, objects)) {
      covered = fonts->nfont > 0;
      FcFontSetDestroy(fonts);
    }
    FcObjectSetDestroy(objects);
    FcLangSetDestroy(langs);
    FcPatternDestroy(pattern);
  }
  if (!covered) {
    LOG_WARN("no installed font covers Chinese: the windows' texts are drawn as boxes; "
             "install one (Debian: fonts-wqy-microhei or fonts-noto-cjk)");
  }
  return covered;
}

std::string ResolveFontFamily(const std::wstring& face) {
  static std::once_flag checked;
  // call_once keeps the check and its warning to a single run even when several threads call at
  // once.
  std::call_once(checked, [] { (void)CheckChineseFont(); });
  static std::mutex lock;
  static std::map<std::wstring, std::string> cache;
  std::lock_guard<std::mutex> guard(lock);
  // The cache is keyed by the exact wide face string, so each spelling, including the empty one,
  // is resolved once.
  if (auto it = cache.find(face); it != cache.end()) return it->second;

  std::string family = "sans-serif";
  const std::string name = kx_common::string_helper::wide_to_utf8(face);
  if (FcInit()) {
    FcPattern* pattern = FcPatternCreate();
    // With an empty face no family is requested, so only the language and fontconfig's defaults
    // steer the match.
    if (!name.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    // Layouts are written for Chinese text: when the named face is missing,
    // the language outranks fontconfig's generic default family.
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
    // Configuration substitution and then default substitution must run before FcFontMatch, which
    // is the order fontconfig expects.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
      FcChar8* matched = nullptr;
      // The family string points into the match pattern, so it is copied into family before the
      // pattern is destroyed.
      if (FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch && matched) {
        family = reinterpret_cast<const char*>(matched);
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  LOG_DEBUG("font face %s drawn with %s", name.c_str(), family.c_str());
  // The "sans-serif" fallback is cached too, so a face fontconfig could not answer is not queried
  // again.
  cache[face] = family;
  return family;
}

}  // namespace uikit
