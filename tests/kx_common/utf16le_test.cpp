/*
 * Checks conversion between wide strings and little-endian UTF-16 bytes, covering a surrogate pair
 * and damaged input that turns into U+FFFD.
 */
#include <gtest/gtest.h>

#include <string>

#include "kx_common/other/string_helper.h"

namespace sh = kx_common::string_helper;

TEST(Utf16Le, RoundTripAndDamagedInput) {
  const std::wstring text = L"A值\U0001F600";
  const std::string bytes("A\0\x3C\x50\x3D\xD8\x00\xDE", 8);  // 'A', U+503C, D83D DE00
  EXPECT_EQ(sh::wide_to_utf16le(text), bytes);
  EXPECT_EQ(sh::utf16le_to_wide(bytes), text);

  struct Case {
    const char* name;
    std::string bytes;
    std::wstring expected;
  } cases[] = {
      {"odd last byte", std::string("A\0B", 3), L"A\uFFFD"},
      {"lone high surrogate", std::string("\x3D\xD8" "A\0", 4), L"\uFFFDA"},
      {"lone low surrogate", std::string("\x00\xDE", 2), L"\uFFFD"},
      {"high surrogate at the end", std::string("A\0\x3D\xD8", 4), L"A\uFFFD"},
      {"empty", std::string(), L""},
  };
  // Each damaged unit, an odd trailing byte or an unpaired surrogate, becomes one U+FFFD while the
  // valid units around it are kept in place.
  for (const Case& c : cases) EXPECT_EQ(sh::utf16le_to_wide(c.bytes), c.expected) << c.name;

  // Values that are not Unicode scalars become U+FFFD; a zero character ends the text.
  EXPECT_EQ(sh::wide_to_utf16le(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xFD\xFF");
  EXPECT_EQ(sh::wide_to_utf16le(std::wstring(L"a\0b", 3)), std::string("a\0", 2));
}
