/*
 * Exercises the string helper namespace through its public calls: hex encoding and decoding under
 * capacity limits, the RC4-based text cipher built on hex, Base64, printf-style formatting in
 * narrow and wide form, encoding conversions, case mapping, a random string, searches and
 * length-bounded excerpts. Each test calls the helpers directly with literal inputs and compares
 * results, so the tests share no state beyond the clock read by random_string. Where a helper
 * writes into a caller's buffer with a capacity, the tests pre-fill that buffer with a marker byte
 * to show which places were written.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "kx_common/other/string_helper.h"

namespace sh = kx_common::string_helper;

namespace {

// Builds a string from integer byte values, so zero bytes and values above 0x7F need no escapes;
// each int is narrowed to char, so only its low eight bits count.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

}  // namespace

// sizeof(out) is 6, exactly two characters per input byte; the return counts characters written
// and no terminator is added, hence the explicit length in std::string(out, 6).
TEST(Hex, ToHexWritesUpperCaseHighNibbleFirst) {
  const std::string in = bytes({0x00, 0xAB, 0x0F});
  char out[6];
  ASSERT_EQ(sh::to_hex(out, sizeof(out), in.data(), in.size()), 6u);
  EXPECT_EQ(std::string(out, 6), "00AB0F");
}

TEST(Hex, ToHexEncodesOnlyWholeBytesThatFitTheCapacity) {
  const std::string in = bytes({0x12, 0x34, 0x56});
  char out[8];
  std::memset(out, '#', sizeof(out));
  // Capacity 5 holds two whole bytes (4 characters); the fifth place stays untouched.
  EXPECT_EQ(sh::to_hex(out, 5, in.data(), in.size()), 4u);
  EXPECT_EQ(std::string(out, 8), "1234####");
  // Capacity 1 cannot hold even one pair, so nothing is encoded; a null output or a null input
  // likewise give 0.
  EXPECT_EQ(sh::to_hex(out, 1, in.data(), in.size()), 0u);
  EXPECT_EQ(sh::to_hex(nullptr, 8, in.data(), in.size()), 0u);
  EXPECT_EQ(sh::to_hex(out, 8, nullptr, 3), 0u);
}

// All four spellings must decode to the same three bytes: case is ignored and blanks or tabs
// before pairs are skipped; n bounds the comparison to the bytes actually decoded.
TEST(Hex, HexToBytesAcceptsLowerCaseAndBlanksBeforePairs) {
  const std::string expected = bytes({0x00, 0xAB, 0x0F});
  for (const char* text : {"00AB0F", "00ab0f", " 00 AB 0F", "00  Ab\t0f"}) {
    char out[8] = {};
    std::size_t n = sh::hex_to_bytes(out, sizeof(out), text, std::strlen(text));
    EXPECT_EQ(std::string(out, n), expected) << text;
  }
}

TEST(Hex, HexToBytesStopsAtCapacityAndRefusesEmptyInput) {
  char out[4];
  std::memset(out, 0x5A, sizeof(out));
  // The text would decode to four bytes, but capacity 2 stops it after two, and out[2] keeps its
  // 0x5A marker.
  EXPECT_EQ(sh::hex_to_bytes(out, 2, "01020304", 8), 2u);
  EXPECT_EQ(out[2], 0x5A);  // nothing past the capacity
  EXPECT_EQ(sh::hex_to_bytes(out, 4, "", 0), 0u);
  EXPECT_EQ(sh::hex_to_bytes(nullptr, 4, "01", 2), 0u);
  EXPECT_EQ(sh::hex_to_bytes(out, 4, nullptr, 2), 0u);
  // A dangling half pair, or junk, ends the decode without a write past what was read.
  EXPECT_EQ(sh::hex_to_bytes(out, 4, "0A0", 3), 1u);
  // The first pair decodes, "ZZ" ends the decode, and the "0B" after it is not decoded, so the
  // count is 1.
  EXPECT_EQ(sh::hex_to_bytes(out, 4, "0AZZ0B", 6), 1u);
}

TEST(Rc4, MatchesPublishedTestVectors) {
  // Classic RC4 vectors: ("Key", "Plaintext") and ("Wiki", "pedia").
  struct Case { const char* key; const char* plain; const char* hex; };
  const Case cases[] = {
      {"Key", "Plaintext", "BBF316E8D940AF0AD3"},
      {"Wiki", "pedia", "1021BF0420"},
      {"Secret", "Attack at dawn", "459448701A190F4FA514250A38D4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sh::encrypt_to_hex(c.plain, std::strlen(c.plain), c.key, std::strlen(c.key)), c.hex)
        << c.key;
    // A key scheduled once serves every text afresh.
    const sh::Rc4Key scheduled = sh::rc4_key(c.key, std::strlen(c.key));
    // Two rounds with the same Rc4Key must give identical hex, so no keystream position carries
    // over from one call to the next.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(sh::encrypt_to_hex(c.plain, std::strlen(c.plain), scheduled), c.hex) << c.key;
      EXPECT_EQ(sh::decrypt_from_hex(std::string(c.hex), scheduled), c.plain) << c.key;
    }
  }
  // An empty key yields an Rc4Key whose ready flag is false, and encrypting with it gives an empty
  // string instead of the unencrypted text.
  EXPECT_FALSE(sh::rc4_key("", 0).ready);
  EXPECT_EQ(sh::encrypt_to_hex("abc", 3, sh::rc4_key("", 0)), "");
}

TEST(Rc4, RefusesWithoutWritingAndWorksInPlace) {
  const std::string in = "abcdef";
  char out[6];
  std::memset(out, '#', sizeof(out));
  // Each refused call returns 0 and leaves the '#' markers in place: a zero key length, a capacity
  // of 5 below the 6 input bytes, empty input, and a null input or key.
  EXPECT_EQ(sh::rc4_crypt(out, sizeof(out), in.data(), in.size(), "k", 0), 0u);
  EXPECT_EQ(sh::rc4_crypt(out, 5, in.data(), in.size(), "k", 1), 0u);
  EXPECT_EQ(sh::rc4_crypt(out, 0, in.data(), 0, "k", 1), 0u);
  EXPECT_EQ(sh::rc4_crypt(out, sizeof(out), nullptr, in.size(), "k", 1), 0u);
  EXPECT_EQ(sh::rc4_crypt(out, sizeof(out), in.data(), in.size(), nullptr, 1), 0u);
  EXPECT_EQ(std::string(out, 6), "######");

  std::string buffer = in;
  // Input and output may be the same buffer; the return is the count of bytes produced, 6 here.
  ASSERT_EQ(sh::rc4_crypt(buffer.data(), buffer.size(), buffer.data(), buffer.size(), "key", 3), 6u);
  EXPECT_NE(buffer, in);
  // Each call starts afresh, so the same call deciphers.
  ASSERT_EQ(sh::rc4_crypt(buffer.data(), buffer.size(), buffer.data(), buffer.size(), "key", 3), 6u);
  EXPECT_EQ(buffer, in);
}

TEST(TextCipher, KeyBytesIncludingATerminatorChangeTheResult) {
  // Peers that count the key's terminator in its length use a different key.
  const std::string text = "{\"a\":1}";
  // Length 6 covers the key's characters only; length 7 also takes the terminating zero the
  // literal carries, which becomes a seventh key byte.
  const std::string without = sh::encrypt_to_hex(text.data(), text.size(), "583016", 6);
  const std::string with = sh::encrypt_to_hex(text.data(), text.size(), "583016", 7);
  EXPECT_NE(without, with);
  // The hex length passed is one more than its size, taking in the c_str() terminator; the result
  // still equals text, so that extra zero adds no byte.
  EXPECT_EQ(sh::decrypt_from_hex(with.c_str(), with.size() + 1, "583016", 7), text);
}

TEST(TextCipher, DecryptOfMalformedHexGivesOnlyWhatDecoded) {
  const std::string key = "k";
  // "ZZ" decodes to nothing and "F" is only half a pair, so both give empty text; a trailing "Q"
  // after valid hex is dropped and the decoded part still deciphers to "ab".
  EXPECT_EQ(sh::decrypt_from_hex("ZZ", key), "");
  EXPECT_EQ(sh::decrypt_from_hex("F", key), "");
  const std::string hex = sh::encrypt_to_hex("ab", key);
  EXPECT_EQ(sh::decrypt_from_hex(hex + "Q", key), "ab");
}

TEST(Base64, DecodesStandardTextAndRejectsBrokenInput) {
  EXPECT_EQ(sh::base64_decode("eyJhIjoxfQ=="), "{\"a\":1}");
  EXPECT_EQ(sh::base64_decode("Zm9vYmFy"), "foobar");
  EXPECT_EQ(sh::base64_decode("Zm9vYg=="), "foob");
  EXPECT_EQ(sh::base64_decode("Zm9vYmE="), "fooba");
  // The decoder keeps zero bytes in its result.
  EXPECT_EQ(sh::base64_decode("AAEC"), bytes({0, 1, 2}));
  // With the second argument true, the newline in the middle is skipped and the two halves join.
  EXPECT_EQ(sh::base64_decode("Zm9v\nYmFy", true), "foobar");
  EXPECT_EQ(sh::base64_decode(""), "");
  // A length that is not a multiple of four, or a character outside the alphabet, gives empty
  // text, not a partial decode.
  EXPECT_EQ(sh::base64_decode("Zm9"), "");
  EXPECT_EQ(sh::base64_decode("Zm!v"), "");
}

TEST(FormatText, NarrowFormatsExactlyAndTakesWideArgumentsAsUtf8) {
  EXPECT_EQ(sh::format_text("%s=%d", "n", 42), "n=42");
  EXPECT_EQ(sh::format_text("%05.1f|%-3s|", 3.14159, "x"), "003.1|x  |");
  // A %ls argument is wide and comes out as UTF-8 in the narrow result.
  EXPECT_EQ(sh::format_text("%ls", L"开始"), "开始");
  const std::string long_text(10000, 'x');
  // The result must hold all 10000 characters, not a truncated prefix.
  EXPECT_EQ(sh::format_text("%s", long_text.c_str()), long_text);
  EXPECT_EQ(sh::format_text("%s", ""), "");
}

TEST(FormatText, WideFollowsTheWindowsConventionForStringsAndCharacters) {
  // %s and %c take wide arguments, %hs and %S narrow ones, %ls/%ws wide again.
  EXPECT_EQ(sh::format_text(L"%s|%d", L"路径", 7), L"路径|7");
  EXPECT_EQ(sh::format_text(L"%hs|%S", "ab", "cd"), L"ab|cd");
  EXPECT_EQ(sh::format_text(L"%ls|%ws|%c|%C", L"w", L"x", L'字', 'n'), L"w|x|字|n");
  EXPECT_EQ(sh::format_text(L"%-4s|%5d|%%|%04x", L"a", 12, 255), L"a   |   12|%|00ff");
  EXPECT_EQ(sh::format_text(L"%s%04d%02d%02d.txt", L"/d/x_log", 2024, 1, 5), L"/d/x_log20240105.txt");
  // A narrow argument is UTF-8, whatever locale the process runs in.
  EXPECT_EQ(sh::format_text(L"%hs", "开始"), L"开始");
  // A 5000-character wide argument must also come through whole.
  const std::wstring long_text(5000, L'y');
  EXPECT_EQ(sh::format_text(L"%s", long_text.c_str()), long_text);
}

TEST(FormatText, WideGivesEmptyTextForAnArgumentThatCannotBeConverted) {
  // Not UTF-8: no text, and no endless growing of the buffer either.
  EXPECT_EQ(sh::format_text(L"%hs", "\xFF\xFE"), L"");
  // A null format pointer gives empty text.
  EXPECT_EQ(sh::format_text(static_cast<const wchar_t*>(nullptr)), L"");
}

TEST(Encodings, ConversionsAreLosslessForUnicodeAndReplaceMalformedInput) {
  const std::string utf8 = "开始 ok ü 😀";
  const std::wstring wide = L"开始 ok ü 😀";
  // The ansi variants are expected to give exactly what the UTF-8 ones give, including the emoji
  // outside the Basic Multilingual Plane.
  EXPECT_EQ(sh::utf8_to_wide(utf8), wide);
  EXPECT_EQ(sh::ansi_to_wide(utf8), wide);
  EXPECT_EQ(sh::ansi_to_wide(utf8.c_str()), wide);
  EXPECT_EQ(sh::wide_to_utf8(wide), utf8);
  EXPECT_EQ(sh::wide_to_ansi(wide), utf8);
  EXPECT_EQ(sh::ansi_to_utf8(utf8), utf8);
  EXPECT_EQ(sh::wide_to_utf8_via_ansi(wide), utf8);

  // An invalid byte becomes U+FFFD and decoding resumes at "b"; a sequence cut short becomes a
  // single U+FFFD.
  EXPECT_EQ(sh::utf8_to_wide("a\xFF" "b"), L"a\uFFFDb");
  EXPECT_EQ(sh::utf8_to_wide("\xE5\xBC"), L"\uFFFD");  // cut sequence
  // A sized std::string carries the embedded zero through; the const char* overload of
  // ansi_to_wide stops at it.
  EXPECT_EQ(sh::utf8_to_wide(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
  EXPECT_EQ(sh::ansi_to_wide("a\0b"), L"a");  // the terminated form stops
  // wide_to_utf8 stops at the zero even though the std::wstring holds three characters.
  EXPECT_EQ(sh::wide_to_utf8(std::wstring(L"a\0b", 3)), "a");
  // The lone surrogate 0xD800 has no encoding and comes out of wide_to_ansi as "?".
  EXPECT_EQ(sh::wide_to_ansi(std::wstring(1, static_cast<wchar_t>(0xD800))), "?");
  EXPECT_EQ(sh::ansi_to_wide(static_cast<const char*>(nullptr)), L"");
}

TEST(CaseMapping, ChangesAsciiLettersOnly) {
  // Only A to Z and a to z change; the hyphen, digits, Ü and ü pass through as they are.
  EXPECT_EQ(sh::to_lower("AbC-Ü9"), "abc-Ü9");
  EXPECT_EQ(sh::to_upper("d41d8cd9-ü"), "D41D8CD9-ü");
}

TEST(RandomString, DrawsFromLowerCaseLettersAndDigitsAndRepeatsWithinASecond) {
  std::wstring a = sh::random_string(8);
  std::wstring b = sh::random_string(8);
  ASSERT_EQ(a.size(), 8u);
  for (wchar_t c : a) EXPECT_TRUE((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'));
  // Two calls within the same second give the same string; a mismatch means a second boundary fell
  // between them, so the pair is drawn again.
  if (a != b) {
    // The calls straddled a second boundary; two calls now will not.
    a = sh::random_string(8);
    b = sh::random_string(8);
  }
  EXPECT_EQ(a, b);
  // A length of 0 gives an empty string.
  EXPECT_EQ(sh::random_string(0), L"");
}

TEST(Search, FindNthLastOf) {
  // length bounds how many characters from the start are examined, npos meaning all; n counts
  // matches from the end, starting at 1. In "C:\a\b.exe" the backslashes sit at 2 and 4, so n=1
  // gives 4, n=2 gives 2, and n=3 or n=0 give npos.
  struct Case { const wchar_t* text; wchar_t ch; int n; std::size_t length; std::size_t expected; };
  const Case cases[] = {
      {L"C:\\a\\b.exe", L'\\', 1, sh::npos, 4},
      {L"C:\\a\\b.exe", L'\\', 2, sh::npos, 2},
      {L"C:\\a\\b.exe", L'\\', 3, sh::npos, sh::npos},
      {L"wmic.exe", L'\\', 1, sh::npos, sh::npos},
      {L"abc|", L'|', 1, sh::npos, 3},          // the last character
      {L"|bc|", L'|', 1, 3, 0},                 // only the first three are examined
      {L"|bc|", L'|', 1, 0, sh::npos},
      {L"a|b", L'|', 0, sh::npos, sh::npos},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sh::find_nth_last_of(c.text, c.ch, c.n, c.length), c.expected) << c.text << " " << c.n;
  // A null text gives npos.
  EXPECT_EQ(sh::find_nth_last_of(nullptr, L'a', 1), sh::npos);
}

TEST(Search, SubstringBetween) {
  // The result runs from just after the first start marker to the next end marker after it; an
  // absent start, or no end after it, gives empty text, and an empty end marker takes the rest. In
  // "catalog_log20240105.txt" the first "log" ends at index 7, so the result begins with "_log".
  struct Case { const wchar_t* text; const wchar_t* start; const wchar_t* end; const wchar_t* expected; };
  const Case cases[] = {
      {L"divedezavaduded_log20240105.txt", L"log", L".", L"20240105"},
      {L"catalog_log20240105.txt", L"log", L".", L"_log20240105"},  // the first "log" counts
      {L"a_log20240105_copy.txt", L"log", L".", L"20240105_copy"},
      {L"divedezavaduded_20240105.txt", L"log", L".", L""},       // start marker absent
      {L"x_log20240105", L"log", L".", L""},                      // end marker absent after it
      {L"x.y_log1", L"log", L".", L""},                           // an end marker only before it
      {L"key=value", L"=", L"", L"value"},                        // no end marker: the rest
      {L"loglog.", L"log", L".", L"log"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sh::substring_between(c.text, c.start, c.end), c.expected) << c.text;
}

TEST(BoundedText, Utf8HeadNeverSplitsACharacter) {
  // "a" (1 byte), "é" (2), "新" (3), "😀" (4): 10 bytes in all.
  const std::string text = "a\xC3\xA9\xE6\x96\xB0\xF0\x9F\x98\x80";
  struct Case { std::size_t max; std::size_t kept; };
  // A character that does not fit whole is dropped: with max 2 the two-byte "é" at bytes 1 and 2
  // is cut, keeping 1; with max 4 or 5, "新" needs bytes 3 to 5, so 3 are kept.
  const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {7, 6}, {9, 6}, {10, 10}, {99, 10}};
  for (const Case& c : cases) EXPECT_EQ(sh::utf8_head(text, c.max), text.substr(0, c.kept)) << c.max;
  // A run of continuation bytes longer than any character is cut where asked.
  const std::string broken(8, '\x80');
  EXPECT_EQ(sh::utf8_head(broken, 5), broken.substr(0, 5));
}

TEST(BoundedText, LogExcerptNotesTheFullLength) {
  EXPECT_EQ(sh::log_excerpt("short", 8), "short");
  // Text over the limit keeps its first 4 bytes, then an ellipsis and a note of the full byte
  // count.
  EXPECT_EQ(sh::log_excerpt(std::string(10, 'x'), 4), "xxxx… (10 bytes in all)");
  // The default keeps a few KiB of a huge answer.
  const std::string huge(200 * 1024 * 1024 / 64, 'y');  // 3.2 MB
  const std::string excerpt = sh::log_excerpt(huge);
  // 200 * 1024 * 1024 / 64 is 3276800 bytes, the count the note must quote, while the excerpt
  // itself stays under 4200 bytes.
  EXPECT_LT(excerpt.size(), 4200u);
  EXPECT_NE(excerpt.find("(3276800 bytes in all)"), std::string::npos);
}
