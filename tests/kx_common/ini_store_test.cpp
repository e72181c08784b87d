/*
 * Exercises the profile store's read_string, read_int, write_string, delete_section and delete_key
 * on files in a fresh temporary directory. Each test writes raw bytes, calls the store, then
 * compares returned values or the exact bytes on disk. Reads are held to profile-style rules:
 * names match regardless of case, blanks are trimmed, one pair of quotes is stripped, results are
 * cut to capacity minus one and integers wrap at 32 bits. Writes must keep the existing layout,
 * line ends and encoding, refuse input that would add or break lines, replace the file whole and
 * lose nothing under concurrent writers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kx_common/settings/ini_store.h"
#include "support/temp_dir.h"

namespace ini = kx_common::ini_helper;
using test_support::TempDir;

namespace {

// Every line ends in CR LF; the values carry blanks, both kinds of quote, a quote left open, an
// empty value and non-ASCII text, each a case read below.
const char kSample[] =
    "; installed by the setup\r\n"
    "[General]\r\n"
    "  LaunchMode = 2 \r\n"
    "Quoted=\"  padded  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Empty=\r\n"
    "\r\n"
    "[Product]\r\n"
    "value=1\r\n"
    "name=加速器\r\n";

// Lists every entry of dir, files and directories alike; callers compare it only to a one-element
// list or by count, so the unordered listing does not matter.
std::vector<std::string> files_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return names;
}

}  // namespace

TEST(IniStore, ReadsValuesWithProfileRules) {
  TempDir dir;
  dir.write("a.ini", kSample);
  const std::wstring file = dir.wide("a.ini");
  struct Case {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* expected;
  } cases[] = {
      {L"General", L"LaunchMode", L"2"},            // blanks around key and value trimmed
      {L"GENERAL", L"launchmode", L"2"},            // names ignore case
      {L"General", L"Quoted", L"  padded  "},       // one pair of quotes removed, inside kept
      {L"General", L"Single", L"x"},
      {L"General", L"Half", L"\"open"},             // unmatched quote stays
      {L"General", L"Empty", L""},                  // present but empty: not the default
      {L"Product", L"name", L"加速器"},
      {L"Product", L"LaunchMode", L"dflt"},         // key of another section
      {L"Missing", L"value", L"dflt"},
  };
  // Wide names go through std::filesystem::path only to print them in a failure message.
  for (const Case& c : cases)
    EXPECT_EQ(ini::read_string(file, c.section, c.key, L"dflt", 256), c.expected)
        << "[" << std::filesystem::path(c.section).string() << "] "
        << std::filesystem::path(c.key).string();

  // With no file at all only the default is involved.
  EXPECT_EQ(ini::read_string(dir.wide("none.ini"), L"General", L"LaunchMode", L"d  \t", 256), L"d")
      << "a default loses its trailing blanks";
}

// Capacity includes room for a terminator: 64 yields 63 characters, 71 leaves all 70, and 1 or 0
// leave room for none.
TEST(IniStore, ResultIsCutToCapacityMinusOne) {
  TempDir dir;
  dir.write("a.ini", "[channel]\nfrom=" + std::string(70, 'c') + "\n");
  const std::wstring file = dir.wide("a.ini");
  EXPECT_EQ(ini::read_string(file, L"channel", L"from", L"", 64), std::wstring(63, L'c'));
  EXPECT_EQ(ini::read_string(file, L"channel", L"from", L"", 71), std::wstring(70, L'c'));
  EXPECT_EQ(ini::read_string(file, L"channel", L"from", L"", 1), L"");
  EXPECT_EQ(ini::read_string(file, L"channel", L"from", L"", 0), L"");
  // Capacity 5 leaves four characters of the default.
  EXPECT_EQ(ini::read_string(file, L"channel", L"none", L"runvanevora", 5), L"runv")
      << "the default is cut the same way";
}

// The values cover a sign and a leading blank, a trailing non-digit, a word, an empty value and
// numbers past the 32-bit range.
TEST(IniStore, ReadIntFollowsProfileIntRules) {
  TempDir dir;
  dir.write("a.ini",
            "[n]\n"
            "two=2\n"
            "minus=-1\n"
            "plus= +7x\n"
            "word=abc\n"
            "empty=\n"
            "wrap=4294967297\n"
            "big=2147483648\n");
  const std::wstring file = dir.wide("a.ini");
  // 2147483648 is 2^31, one past INT32_MAX, and wraps to INT32_MIN just as 2^32 + 1 wraps to 1;
  // +7x shows that parsing stops at the first non-digit, and abc gives 0 rather than the default
  // because the key is present.
  struct Case {
    const wchar_t* key;
    std::int32_t expected;
  } cases[] = {
      {L"two", 2},   {L"minus", -1}, {L"plus", 7},           {L"word", 0},
      {L"empty", 5},  // an empty value counts as missing
      {L"wrap", 1},   // 2^32 + 1 wraps at 32 bits
      {L"big", INT32_MIN},
      {L"absent", 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ini::read_int(file, L"n", c.key, 5), c.expected) << std::filesystem::path(c.key).string();
  // A missing file gives the default.
  EXPECT_EQ(ini::read_int(dir.wide("missing.ini"), L"n", L"two", 1), 1);
}

TEST(IniStore, JunkLinesAreIgnoredAndKept) {
  TempDir dir;
  // The file holds a key before any section, an unclosed bracket, a line with no '=', a line with
  // no key, bytes that are not valid text including a NUL, a '#' line and an empty section name.
  static const char kJunk[] =
      "orphan=before any section\n"
      "[broken\n"
      "no equals sign here\n"
      "=no key\n"
      "\xFF\xFE\x00garbage\x80\n"
      "[ok]\n"
      "# hash comment=1\n"
      "key=value\n"
      "[]\n"
      "key=in nameless section\n";
  // Giving the length keeps the embedded NUL and the bytes after it; building from the char
  // pointer alone would stop at the NUL.
  const std::string junk(kJunk, sizeof kJunk - 1);
  dir.write("junk.ini", junk);
  const std::wstring file = dir.wide("junk.ini");
  EXPECT_EQ(ini::read_string(file, L"ok", L"key", L"d", 256), L"value");
  // Neither the '#' line nor the line without '=' can be read back as a key.
  EXPECT_EQ(ini::read_string(file, L"ok", L"# hash comment", L"d", 256), L"d");
  EXPECT_EQ(ini::read_string(file, L"broken", L"no equals sign here", L"d", 256), L"d");

  // A write changes its own line only; undecodable bytes elsewhere survive.
  ASSERT_TRUE(ini::write_string(file, L"ok", L"key", L"new"));
  // The expected file is the input with only the 9 bytes key=value swapped for key=new, so every
  // other byte, the NUL included, must be written back unchanged.
  std::string expected = junk;
  expected.replace(expected.find("key=value"), 9, "key=new");
  EXPECT_EQ(dir.read("junk.ini"), expected);
}

// A new file gets CR LF line ends; the third write names general in lower case and lands in the
// existing [General], keeping the first spelling of the header, instead of opening a second
// section.
TEST(IniStore, WriteCreatesFileAndSectionWithWindowsLineEnds) {
  TempDir dir;
  const std::wstring file = dir.wide("config.ini");
  ASSERT_TRUE(ini::write_string(file, L"General", L"CustomModulePath", L"1"));
  ASSERT_TRUE(ini::write_string(file, L"skin", L"logo", L"logo_2.ico"));
  ASSERT_TRUE(ini::write_string(file, L"general", L"other", L"x"));
  EXPECT_EQ(dir.read("config.ini"),
            "[General]\r\nCustomModulePath=1\r\nother=x\r\n"
            "[skin]\r\nlogo=logo_2.ico\r\n");
  // Section and key are matched regardless of case on reading too.
  EXPECT_EQ(ini::read_string(file, L"SKIN", L"LOGO", L"", 256), L"logo_2.ico");
}

TEST(IniStore, WriteKeepsLayoutOfExistingFile) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"replaces the value, keeps the key's spelling and other lines",
       "; c\n[AutoUpdate]\nFlag = old\nGrayState=0\n", "; c\n[AutoUpdate]\nFlag=v2\nGrayState=0\n"},
      {"adds after the section's last key, before its trailing blank line",
       "[AutoUpdate]\r\nGrayState=0\r\n\r\n[User]\r\nUserInfo=AB\r\n",
       "[AutoUpdate]\r\nGrayState=0\r\nflag=v2\r\n\r\n[User]\r\nUserInfo=AB\r\n"},
      {"completes a last line that has no line end",
       "[AutoUpdate]\nGrayState=0", "[AutoUpdate]\nGrayState=0\nflag=v2\n"},
      {"appends a new section after a last line without line end",
       "[User]\r\nUserInfo=AB", "[User]\r\nUserInfo=AB\r\n[AutoUpdate]\r\nflag=v2\r\n"},
      {"changes the first of duplicate keys", "[autoupdate]\nFLAG=a\nflag=b\n",
       "[autoupdate]\nFLAG=v2\nflag=b\n"},
  };
  // Each case gets its own directory, so no file carries over between cases.
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("c.ini", c.before);
    ASSERT_TRUE(ini::write_string(dir.wide("c.ini"), L"AutoUpdate", L"flag", L"v2")) << c.name;
    // The whole file is compared, so an added line must take the file's own line end: LF after an
    // LF file, CR LF after a CR LF file.
    EXPECT_EQ(dir.read("c.ini"), c.after) << c.name;
    EXPECT_EQ(ini::read_string(dir.wide("c.ini"), L"AutoUpdate", L"flag", L"", 256), L"v2") << c.name;
  }
}

TEST(IniStore, FileKeepsItsEncodingAndByteOrderMark) {
  // The value mixes a BMP character, a symbol and an emoji outside the BMP, which UTF-16 stores as
  // a surrogate pair.
  const std::wstring value = L"值 ✓ \U0001F600";
  // UTF-16LE with BOM, as Windows writes Unicode profile files.
  std::u16string utf16 = u"\uFEFF[Product]\r\nvalue=1\r\nname=加速器\r\n";
  std::string utf16_bytes;
  // Splits each UTF-16 code unit into its low byte, then its high byte, giving UTF-16LE; the
  // leading U+FEFF becomes FF FE.
  for (char16_t u : utf16) {
    utf16_bytes.push_back(static_cast<char>(u & 0xFF));
    utf16_bytes.push_back(static_cast<char>(u >> 8));
  }
  struct Case {
    const char* name;
    std::string bytes;
    std::string prefix;
  } cases[] = {
      {"utf-8", "[Product]\r\nvalue=1\r\nname=加速器\r\n", ""},
      {"utf-8 bom", "\xEF\xBB\xBF[Product]\r\nvalue=1\r\nname=加速器\r\n", "\xEF\xBB\xBF"},
      {"utf-16le bom", utf16_bytes, "\xFF\xFE"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("c.ini", c.bytes);
    const std::wstring file = dir.wide("c.ini");
    // Each encoding must give the same reads, names matched regardless of case, both before and
    // after a key is added and another changed.
    EXPECT_EQ(ini::read_int(file, L"product", L"VALUE", 7), 1) << c.name;
    EXPECT_EQ(ini::read_string(file, L"Product", L"name", L"", 256), L"加速器") << c.name;
    ASSERT_TRUE(ini::write_string(file, L"Product", L"note", value)) << c.name;
    ASSERT_TRUE(ini::write_string(file, L"Product", L"value", L"2")) << c.name;
    EXPECT_EQ(ini::read_string(file, L"Product", L"note", L"", 256), value) << c.name;
    EXPECT_EQ(ini::read_int(file, L"Product", L"value", 7), 2) << c.name;
    const std::string after = dir.read("c.ini");
    // After both writes the file still starts with its original byte order mark, if it had one.
    EXPECT_EQ(after.substr(0, c.prefix.size()), c.prefix) << c.name;
  }

  // The UTF-16 file gets UTF-16 lines, surrogate pair included.
  TempDir dir;
  dir.write("u.ini", utf16_bytes);
  // [Product] is the last section, so the new key is expected at the very end: the original bytes
  // followed by e=, the emoji's two code units and CR LF, all as UTF-16LE.
  ASSERT_TRUE(ini::write_string(dir.wide("u.ini"), L"Product", L"e", L"\U0001F600"));
  std::string expected_tail;
  for (char16_t u : std::u16string(u"e=\U0001F600\r\n")) {
    expected_tail.push_back(static_cast<char>(u & 0xFF));
    expected_tail.push_back(static_cast<char>(u >> 8));
  }
  const std::string after = dir.read("u.ini");
  EXPECT_EQ(after, utf16_bytes + expected_tail);
}

TEST(IniStore, Utf16FileEndingInHalfACharacterTakesNoLineAfterIt) {
  // A line after the stray last byte would be read one byte out of step:
  // such a write is refused and the file kept; a key on an earlier line can
  // still change.
  std::string bytes = "\xFF\xFE";
  for (char16_t u : std::u16string(u"[Product]\r\nvalue=1\r\nname=x")) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  // The stray byte makes the length odd, so the file's last code unit is incomplete.
  bytes.push_back('y');
  TempDir dir;
  dir.write("u.ini", bytes);
  const std::wstring file = dir.wide("u.ini");
  // A new key in the last section and a new section would both go after the stray byte, so both
  // writes are refused and the file stays byte for byte.
  EXPECT_FALSE(ini::write_string(file, L"Product", L"note", L"n"));
  EXPECT_FALSE(ini::write_string(file, L"General", L"flag", L"f"));
  EXPECT_EQ(dir.read("u.ini"), bytes);
  // Changing value rewrites an earlier line, so this write succeeds.
  ASSERT_TRUE(ini::write_string(file, L"Product", L"value", L"2"));
  EXPECT_EQ(ini::read_int(file, L"Product", L"value", 7), 2);
  // The half character reads as U+FFFD after x, and the stray byte is still the file's last byte.
  EXPECT_EQ(ini::read_string(file, L"Product", L"name", L"", 256), L"x\uFFFD");
  EXPECT_EQ(dir.read("u.ini").back(), 'y');
}

TEST(IniStore, DeletesSectionsAndKeys) {
  TempDir dir;
  dir.write("c.ini",
            "[General]\nxml_url=\n[hot_update]\na.dll=AA\n; note\nb.dll=BB\n\n"
            "[User]\nUserInfo=CC\n[HOT_UPDATE]\nc.dll=DD\n");
  const std::wstring file = dir.wide("c.ini");
  // Both [hot_update] and [HOT_UPDATE] go, each with every line up to the next header: keys, the ;
  // note comment and the blank line.
  ASSERT_TRUE(ini::delete_section(file, L"hot_update"));
  EXPECT_EQ(dir.read("c.ini"), "[General]\nxml_url=\n[User]\nUserInfo=CC\n");
  EXPECT_EQ(ini::read_string(file, L"hot_update", L"c.dll", L"gone", 256), L"gone");

  // Deleting the only key leaves the [User] header in place.
  ASSERT_TRUE(ini::delete_key(file, L"user", L"userinfo"));
  EXPECT_EQ(dir.read("c.ini"), "[General]\nxml_url=\n[User]\n");

  // Nothing to delete: success, and a missing file is not created.
  EXPECT_TRUE(ini::delete_section(file, L"hot_update"));
  EXPECT_TRUE(ini::delete_key(file, L"User", L"UserInfo"));
  EXPECT_TRUE(ini::delete_section(dir.wide("none.ini"), L"hot_update"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.ini"));
}

TEST(IniStore, RefusesWritesThatWouldBreakTheLineStructure) {
  TempDir dir;
  const std::string before = "[User]\r\nUserInfo=AB\r\n";
  dir.write("c.ini", before);
  const std::wstring file = dir.wide("c.ini");
  struct Case {
    const wchar_t* section;
    const wchar_t* key;
    std::wstring value;
  } cases[] = {
      {L"User", L"flag", L"v\r\n[User]\r\nUserInfo=evil"},
      {L"User", L"flag", std::wstring(L"a\0b", 3)},
      {L"User", L"a=b", L"v"},
      {L"User", L"[x]", L"v"},
      {L"User", L"", L"v"},
      {L"", L"flag", L"v"},
      {L"Us]er", L"flag", L"v"},
      {L"Us\ner", L"flag", L"v"},
  };
  // The cases put a line break, a NUL, '=' or brackets into a name or value, or leave a name
  // empty; the first value would inject its own [User] section. Every write must fail and leave
  // the file byte for byte as before.
  for (const Case& c : cases) EXPECT_FALSE(ini::write_string(file, c.section, c.key, c.value));
  EXPECT_EQ(dir.read("c.ini"), before);
}

TEST(IniStore, WritesReplaceTheFileWhole) {
  TempDir dir;
  const std::wstring file = dir.wide("c.ini");
  // The first write creates the file; chmod then sets mode 0640 (owner read and write, group read)
  // so the second write can be checked for keeping it.
  ASSERT_TRUE(ini::write_string(file, L"a", L"k", L"1"));
  ::chmod((dir.path() / "c.ini").c_str(), 0640);
  ASSERT_TRUE(ini::write_string(file, L"a", L"k", L"2"));
  EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"c.ini"}) << "no temporary file left";
  EXPECT_EQ(std::filesystem::status(dir.path() / "c.ini").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);

  // No directory, or a directory in the file's place: refused, nothing created.
  EXPECT_FALSE(ini::write_string(dir.wide("config/config.ini"), L"a", L"k", L"1"));
  // A directory named d.ini stands where the file would be; writing there fails and reading falls
  // back to the default.
  std::filesystem::create_directory(dir.path() / "d.ini");
  EXPECT_FALSE(ini::write_string(dir.wide("d.ini"), L"a", L"k", L"1"));
  EXPECT_EQ(ini::read_string(dir.wide("d.ini"), L"a", L"k", L"dflt", 16), L"dflt");
  // Only c.ini and the d.ini directory remain: the failed write under config/ created neither a
  // directory nor a file.
  EXPECT_EQ(files_in(dir.path()).size(), 2u);
}

TEST(IniStore, ConcurrentWritersLoseNoKey) {
  TempDir dir;
  const std::wstring file = dir.wide("c.ini");
  std::vector<std::thread> writers;
  // Four threads each write 25 different keys into the same section of one file, 100 writes in
  // all, with no locking in the test.
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&file, t] {
      for (int i = 0; i < 25; ++i)
        EXPECT_TRUE(ini::write_string(file, L"hot_update",
                                      L"f" + std::to_wstring(t) + L"_" + std::to_wstring(i), L"x"));
    });
  for (auto& w : writers) w.join();
  // Every key must be present afterwards; a writer that read the file before another's update and
  // then replaced it would lose keys. Capacity 8 is ample for the one-character value.
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 25; ++i)
      EXPECT_EQ(ini::read_string(file, L"hot_update",
                                 L"f" + std::to_wstring(t) + L"_" + std::to_wstring(i), L"", 8),
                L"x");
}
