/*
 * Tests file_helper functions against real files in temporary directories. They cover reading
 * bytes and sizes, reading a four-part version from an ELF note, listing files by extension,
 * clearing directories, writing desktop launchers, and registering a URL scheme handler through
 * XDG data and config files. make_elf builds minimal ELF images, so the version reader sees 32-
 * and 64-bit, little- and big-endian files whose note is reached through a section or through a
 * segment. The UrlProtocol fixture redirects the XDG variables to a temporary home and restores
 * them afterwards, so registration reads and writes only there.
 */
#include "kx_common/other/file_helper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "kx_common/other/string_helper.h"
#include "support/temp_dir.h"

namespace fh = kx_common::file_helper;
namespace fs = std::filesystem;
using test_support::TempDir;

namespace {

// Paths become names relative to dir, sorted, so comparisons do not depend on the order the walk
// returns them in.
std::vector<std::string> names_in(const std::vector<std::wstring>& paths, const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& p : paths) names.push_back(fs::relative(test_support::from_wide(p), dir.path()).string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileHelper, ReadWholeFileAndSize) {
  // The non-ASCII directory name checks that wide paths reach the file system intact.
  TempDir dir("file helper 文件");
  // The explicit length of 5 keeps the embedded NUL, and 0xFF checks that bytes are not treated as
  // text.
  const std::string bytes("a\0b\xFF\n", 5);
  dir.write("data.bin", bytes);
  EXPECT_EQ(fh::read_file_bytes(dir.wide("data.bin")), bytes);
  EXPECT_EQ(fh::get_file_size(dir.wide("data.bin")), 5u);
  EXPECT_EQ(fh::read_file_bytes(dir.wide("missing")), "");
  EXPECT_EQ(fh::get_file_size(dir.wide("missing")), 0u);
  // A directory counts as size 0, the same as a missing file.
  EXPECT_EQ(fh::get_file_size(dir.wide()), 0u);

}

// A minimal ELF file whose only content is one note area, reachable through
// a section header (SHT_NOTE) or, without sections, a PT_NOTE segment.
std::string make_elf(bool is64, bool big_endian, bool with_sections, const std::string& owner,
                     std::uint32_t type, const std::vector<std::uint32_t>& desc) {
  // Bytes 0 to 0xFF hold the ELF header and the tables, and the note always starts at 0x100.
  std::string file(0x100, '\0');
  // put stores value in width bytes in the file's byte order, growing the file when needed. For
  // example, put(0, 0x0102, 2) writes 01 02 when big-endian and 02 01 when little-endian.
  auto put = [&](std::size_t at, std::uint64_t value, int width) {
    if (file.size() < at + width) file.resize(at + width, '\0');
    for (int i = 0; i < width; ++i) {
      int shift = big_endian ? (width - 1 - i) * 8 : i * 8;
      file[at + i] = static_cast<char>((value >> shift) & 0xFF);
    }
  };
  std::memcpy(file.data(), "\x7F" "ELF", 4);
  // e_ident class 2 means 64-bit and 1 means 32-bit, and byte 5 below picks the data encoding the
  // same way: 2 is big-endian and 1 is little-endian.
  file[4] = is64 ? 2 : 1;
  file[5] = big_endian ? 2 : 1;
  file[6] = 1;
  // The note at 0x100.
  std::string note;
  std::size_t note_at = 0x100;
  // namesz counts the owner's NUL, and descsz is the descriptor's length in bytes.
  put(note_at, owner.size() + 1, 4);
  put(note_at + 4, desc.size() * 4, 4);
  put(note_at + 8, type, 4);
  std::size_t name_at = note_at + 12;
  // The name is padded to a multiple of 4. An 11-character owner takes (11 + 1 + 3) / 4 * 4 = 12
  // bytes, and "GNU" takes 4.
  file.resize(name_at + (owner.size() + 1 + 3) / 4 * 4, '\0');
  std::memcpy(file.data() + name_at, owner.c_str(), owner.size());
  std::size_t desc_at = file.size();
  for (std::size_t i = 0; i < desc.size(); ++i) put(desc_at + 4 * i, desc[i], 4);
  // The note's size covers its 12-byte header, the padded name and the descriptor, and the section
  // or segment below reports it.
  std::size_t note_size = file.size() - note_at;
  const int word = is64 ? 8 : 4;
  if (with_sections) {
    // The section table starts 8-aligned after the note. Entry 0 stays zero as the null section,
    // and entry 1 describes the note.
    std::size_t table = (file.size() + 7) / 8 * 8;
    std::size_t entry = is64 ? 64 : 40;
    put(is64 ? 0x28 : 0x20, table, word);
    put(is64 ? 0x3A : 0x2E, entry, 2);
    put(is64 ? 0x3C : 0x30, 2, 2);                  // a null section, then the note
    std::size_t s = table + entry;
    file.resize(s + entry, '\0');
    // sh_type 7 is SHT_NOTE. The offset, size and alignment fields sit at their ELF64 or ELF32
    // positions.
    put(s + 4, 7, 4);
    put(s + (is64 ? 0x18 : 0x10), note_at, word);
    put(s + (is64 ? 0x20 : 0x14), note_size, word);
    put(s + (is64 ? 0x30 : 0x20), 4, word);
  } else {
    // Without sections, one program header follows the ELF header directly, at 0x40 or 0x34.
    std::size_t table = is64 ? 0x40 : 0x34;
    put(is64 ? 0x20 : 0x1C, table, word);
    put(is64 ? 0x36 : 0x2A, is64 ? 56 : 32, 2);
    put(is64 ? 0x38 : 0x2C, 1, 2);
    // p_type 4 is PT_NOTE, and p_offset, p_filesz and p_align sit at their class-specific
    // positions.
    put(table, 4, 4);
    put(table + (is64 ? 0x08 : 0x04), note_at, word);
    put(table + (is64 ? 0x20 : 0x10), note_size, word);
    put(table + (is64 ? 0x30 : 0x1C), 4, word);
  }
  return file;
}

TEST(FileHelper, FileVersionFromTheStampedNote) {
  TempDir dir;
  // Each descriptor word holds two version parts, the high 16 bits first, so these two words read
  // as 1.2.3.4.
  const std::vector<std::uint32_t> v1234 = {(1u << 16) | 2u, (3u << 16) | 4u};
  struct Case {
    const char* name;
    std::string bytes;
    std::string version;
  };
  std::string truncated = make_elf(true, false, true, "VoraVersion", 1, v1234);
  // Cutting the file at 0x110 leaves the header's pointers aiming past its end.
  truncated.resize(0x110);  // the section table and half the note are gone
  const Case cases[] = {
      {"elf64 le sections", make_elf(true, false, true, "VoraVersion", 1, v1234), "1.2.3.4"},
      {"elf32 be segments", make_elf(false, true, false, "VoraVersion", 1, v1234), "1.2.3.4"},
      {"elf64 le segments", make_elf(true, false, false, "VoraVersion", 1, {(1810u << 16) | 65535u, 0}),
       "1810.65535.0.0"},
      {"empty descriptor", make_elf(true, false, true, "VoraVersion", 1, {}), "0.0.0.0"},
      {"other owner", make_elf(true, false, true, "GNU", 1, v1234), ""},
      {"other type", make_elf(true, false, true, "VoraVersion", 3, v1234), ""},
      {"truncated", truncated, ""},
      {"not elf", "#!/bin/sh\necho hi\n", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    dir.write(c.name, c.bytes);
    EXPECT_EQ(fh::get_file_version((dir.path() / c.name).string()), c.version) << c.name;
  }
  EXPECT_EQ(fh::get_file_version((dir.path() / "missing").string()), "");
  // This test program carries no stamp.
  EXPECT_EQ(fh::get_file_version("/proc/self/exe"), "");
}

TEST(FileHelper, ListFilesByExtension) {
  // The directory name is non-ASCII for the same wide-path reason as above.
  TempDir dir("list files ö");
  for (const char* name : {"a.txt", "b.log", "c.TXT", "noext", "sub/d.txt", "sub/deeper/e.log"})
    dir.write(name, "x");
  const fs::path root = dir.path();
  struct Case {
    fh::Recursive recursive;
    std::optional<std::wstring> extensions;
    fh::SkipDirectories skip;
    std::vector<std::string> expected;
  };
  using R = fh::Recursive;
  using S = fh::SkipDirectories;
  // Extensions match case-sensitively, so ".txt" skips c.TXT. A null filter takes every name.
  // SkipDirectories::kNo adds "sub" itself, and Recursive::kYes descends into subdirectories.
  const Case cases[] = {
      {R::kNo, L".txt,.log", S::kYes, {"a.txt", "b.log"}},
      {R::kNo, L".txt,,.log", S::kYes, {"a.txt", "b.log"}},          // adjacent commas count as one
      {R::kNo, L"", S::kYes, {"noext"}},                              // empty text: names without a dot
      {R::kNo, L".log,", S::kYes, {"b.log", "noext"}},                // trailing comma: the same
      {R::kNo, std::nullopt, S::kYes, {"a.txt", "b.log", "c.TXT", "noext"}},
      {R::kNo, std::nullopt, S::kNo, {"a.txt", "b.log", "c.TXT", "noext", "sub"}},
      {R::kYes, std::nullopt, S::kYes,
       {"a.txt", "b.log", "c.TXT", "noext", "sub/d.txt", "sub/deeper/e.log"}},
      {R::kYes, L".log", S::kYes, {"b.log", "sub/deeper/e.log"}},
  };
  for (const auto& c : cases) {
    std::vector<std::wstring> files;
    EXPECT_TRUE(fh::list_files(dir.wide(), files, c.recursive, c.extensions, c.skip));
    EXPECT_EQ(names_in(files, dir), c.expected);
  }
  // A missing directory still returns true and leaves what the vector already held.
  std::vector<std::wstring> files{L"kept"};
  EXPECT_TRUE(fh::list_files(dir.wide("missing"), files, R::kYes, std::nullopt, S::kYes));
  EXPECT_EQ(files, std::vector<std::wstring>{L"kept"});
}

TEST(FileHelper, ListFilesReportsAWalkThatBrokeOff) {
  // Root ignores mode 0, so the walk would not break off and the test could not fail.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  TempDir dir;
  dir.write("locked/inner.txt", "x");
  chmod((dir.path() / "locked").c_str(), 0);
  std::vector<std::wstring> files;
  EXPECT_FALSE(fh::list_files(dir.wide(), files, fh::Recursive::kYes, std::nullopt, fh::SkipDirectories::kNo));
  // Read and write access are restored so that TempDir can remove the directory.
  chmod((dir.path() / "locked").c_str(), 0700);
}

TEST(FileHelper, ClearDirectory) {
  TempDir dir;
  // A missing directory counts as success and is not created.
  EXPECT_TRUE(fh::clear_directory(dir.wide("missing"), fh::LeaveRemoved::kNo));
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));

  dir.write("tree/a/b.txt", "x");
  // LeaveRemoved::kYes deletes the directory itself, while kNo below keeps it, empty.
  EXPECT_TRUE(fh::clear_directory(dir.wide("tree"), fh::LeaveRemoved::kYes));
  EXPECT_FALSE(fs::exists(dir.path() / "tree"));

  dir.write("again/a/b.txt", "x");
  EXPECT_TRUE(fh::clear_directory(dir.wide("again"), fh::LeaveRemoved::kNo));
  EXPECT_TRUE(fs::is_directory(dir.path() / "again"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "again"));

  // A link to a directory is removed; what it points to is not touched.
  dir.write("target/keep.txt", "x");
  fs::create_directory_symlink(dir.path() / "target", dir.path() / "link");
  EXPECT_TRUE(fh::clear_directory(dir.wide("link"), fh::LeaveRemoved::kYes));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link")));
  EXPECT_TRUE(fs::exists(dir.path() / "target/keep.txt"));
}

std::string entry_value(const std::string& file, const std::string& key) {
  std::istringstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "<none>";
}

TEST(FileHelper, ShellLinkIsADesktopLauncher) {
  TempDir dir("shell link 桌面");
  const std::wstring target = dir.wide("app dir/runvane.exe");
  // The link name is empty, so the file is named after the target's stem. The working directory is
  // also empty, so Path becomes the target's directory.
  EXPECT_TRUE(fh::create_shell_link(target, dir.wide(), L"", L"--mode \"a b\"", L"", L"line1\nline2", 0, 1,
                                    dir.wide("app dir/logo.ico")));
  const std::string link = dir.read("runvane.desktop");
  ASSERT_FALSE(link.empty());
  const std::string app = (dir.path() / "app dir").string();
  EXPECT_EQ(entry_value(link, "Name"), "runvane");
  EXPECT_EQ(entry_value(link, "Path"), app);
  // Each argument is quoted separately, and an argument with a space stays one quoted word.
  EXPECT_EQ(entry_value(link, "Exec"), "\"" + app + "/runvane.exe\" \"--mode\" \"a b\"");
  EXPECT_EQ(entry_value(link, "Icon"), app + "/logo.ico");
  // The line break in the comment is written as a backslash and n, so the entry stays on one line.
  EXPECT_EQ(entry_value(link, "Comment"), "line1\\nline2");
  // The launcher's windows are grouped under the shortcut.
  EXPECT_EQ(entry_value(link, "StartupWMClass"), build_settings::kWindowClass);
  struct stat info {};
  ASSERT_EQ(stat((dir.path() / "runvane.desktop").c_str(), &info), 0);
  // The launcher file must carry the owner's execute bit.
  EXPECT_TRUE(info.st_mode & S_IXUSR);

  // A name that names directories stays a file name inside the link directory;
  // characters special to Exec lines lose their meaning.
  EXPECT_TRUE(fh::create_shell_link(L"/opt/$HOME/a\\b%c.exe", dir.wide(), L"../evil/name", L"", L"/work", L"",
                                    0, 1, L""));
  const std::string evil = dir.read(".._evil_name.desktop");
  // Decoded, the Exec value has "$" preceded by two backslashes, each backslash turned into four,
  // and "%" doubled.
  EXPECT_EQ(entry_value(evil, "Exec"), "\"/opt/\\\\$HOME/a\\\\\\\\b%%c.exe\"");
  EXPECT_EQ(entry_value(evil, "Path"), "/work");
  // An empty icon path writes no Icon line at all.
  EXPECT_EQ(entry_value(evil, "Icon"), "<none>");

  // If the link directory does not exist, the file cannot be written and the call returns false.
  EXPECT_FALSE(fh::create_shell_link(target, dir.wide("missing"), L"x", L"", L"", L"", 0, 1, L""));
}

// Points the XDG directories at a temporary home for the test's life.
class UrlProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each old value, or its absence, is saved before any variable is changed, so TearDown can
    // restore the exact state.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (home_.path() / "etc").c_str(), 1);
    setenv("XDG_DATA_DIRS", (home_.path() / "share").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      // A variable that was unset before the test is unset again, not set to empty.
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  std::string handler() const { return home_.read("data/applications/voralauncher-url-handler.desktop"); }
  std::string mimeapps() const { return home_.read("config/mimeapps.list"); }

  TempDir home_{"url home"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(UrlProtocol, FirstRegistrationWritesHandlerAndKeepsOtherEntries) {
  home_.write("config/mimeapps.list", "[Added Associations]\ntext/plain=editor.desktop\n\n"
                                      "[Default Applications]\nx-scheme-handler/http=browser.desktop\n");
  // The new default line goes at the head of [Default Applications], and every other line and
  // section is kept.
  EXPECT_TRUE(fh::register_url_protocol(L"voralauncher", L"/opt/my app/divedezavaduded.exe"));
  const std::string desktop = handler();
  EXPECT_EQ(entry_value(desktop, "Exec"), "\"/opt/my app/divedezavaduded.exe\" %u");
  EXPECT_EQ(entry_value(desktop, "Icon"), "divedezavaduded.exe");
  EXPECT_EQ(entry_value(desktop, "MimeType"), "x-scheme-handler/voralauncher;");
  EXPECT_EQ(entry_value(desktop, "Name"), "URL:voralauncher protocol");
  EXPECT_EQ(mimeapps(),
            "[Added Associations]\ntext/plain=editor.desktop\n\n[Default Applications]\n"
            "x-scheme-handler/voralauncher=voralauncher-url-handler.desktop\n"
            "x-scheme-handler/http=browser.desktop\n");

  // Nothing is at /opt/my app, so the registration is repaired for the
  // program that registers now; the lists already name it and stay as they are.
  const std::string list = mimeapps();
  // The earlier path does not exist, so this registration rewrites the handler's Exec line to the
  // installed file.
  const std::wstring installed = home_.wide("install/divedezavaduded.exe");
  home_.write("install/divedezavaduded.exe", "#!/bin/sh\n");
  EXPECT_TRUE(fh::register_url_protocol(L"voralauncher", installed));
  const std::string repaired = handler();
  EXPECT_EQ(entry_value(repaired, "Exec"), "\"" + (home_.path() / "install/divedezavaduded.exe").string() + "\" %u");
  // desktop_entry_program reads the program path back out of the handler's Exec line.
  EXPECT_EQ(fh::desktop_entry_program(home_.wide("data/applications/voralauncher-url-handler.desktop")),
            (home_.path() / "install/divedezavaduded.exe").string());
  EXPECT_EQ(mimeapps(), list);

  // While that program is there, a registration for another changes nothing.
  EXPECT_TRUE(fh::register_url_protocol(L"voralauncher", L"/elsewhere/other.exe"));
  EXPECT_EQ(handler(), repaired);
  EXPECT_EQ(mimeapps(), list);
}

// A handler is rewritten only when it is an absolute Exec in [Desktop Entry], its MimeType names
// the scheme, and its program is gone. The mimeapps list naming another default is never touched.
TEST_F(UrlProtocol, OnlyOurOwnStaleRegistrationIsRepaired) {
  const std::string path = "data/applications/voralauncher-url-handler.desktop";
  struct Case {
    const char* what;
    std::string desktop;  // what the file holds before the registration
    bool rewritten;
  };
  for (const Case& c : {
           Case{"ours, program gone", "[Desktop Entry]\nExec=\"/gone/divedezavaduded.exe\" %u\n"
                                      "MimeType=x-scheme-handler/voralauncher;\n", true},
           Case{"ours, escaped path gone", "[Desktop Entry]\nMimeType=text/x-a;x-scheme-handler/voralauncher\n"
                                           "Exec=\"/gone/a\\\\\"b\\\\$c%%.exe\" %u\n", true},
           Case{"not a handler of the scheme", "[Desktop Entry]\nExec=/gone/x.exe %u\nMimeType=text/plain;\n", false},
           Case{"a program looked up on PATH", "[Desktop Entry]\nExec=sh %u\nMimeType=x-scheme-handler/voralauncher;\n",
                false},
           Case{"Exec in another group", "[Desktop Action x]\nExec=/gone/x.exe\n[Desktop Entry]\n"
                                         "MimeType=x-scheme-handler/voralauncher;\n", false},
       }) {
    SCOPED_TRACE(c.what);
    home_.write(path, c.desktop);
    // Another program is the default handler: the lists keep naming it.
    home_.write("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/voralauncher=other.desktop\n");
    EXPECT_TRUE(fh::register_url_protocol(L"voralauncher", L"/opt/app/divedezavaduded.exe"));
    if (c.rewritten) {
      EXPECT_EQ(entry_value(handler(), "Exec"), "\"/opt/app/divedezavaduded.exe\" %u");
    } else {
      EXPECT_EQ(handler(), c.desktop);
    }
    EXPECT_EQ(mimeapps(), "[Default Applications]\nx-scheme-handler/voralauncher=other.desktop\n");
  }
  // The escapes of an Exec line are undone before the path is looked at.
  home_.write(path, "[Desktop Entry]\nExec=\"/gone/a\\\\\"b\\\\$c%%.exe\" %u\n");
  // Quote, dollar and backslash escapes and the doubled percent are all undone.
  EXPECT_EQ(fh::desktop_entry_program(home_.wide(path)), "/gone/a\"b$c%.exe");
}

// When a system-wide list names another handler, registration still returns true but writes
// neither file.
TEST_F(UrlProtocol, AnotherProgramsHandlerIsNeverOverwritten) {
  // Named by a system-wide list only.
  home_.write("share/applications/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/voralauncher=someone-else.desktop\n");
  EXPECT_TRUE(fh::register_url_protocol(L"voralauncher", L"/opt/app/divedezavaduded.exe"));
  EXPECT_EQ(handler(), "");
  EXPECT_EQ(mimeapps(), "");
}

TEST_F(UrlProtocol, NewListIsCreatedWithItsSection) {
  // Without a user list, one is created holding only the section and the new entry. The quote and
  // dollar in the path are escaped in Exec.
  EXPECT_TRUE(fh::register_url_protocol(L"voralauncher", L"/opt/a\"b$c/divedezavaduded.exe"));
  EXPECT_EQ(entry_value(handler(), "Exec"), "\"/opt/a\\\\\"b\\\\$c/divedezavaduded.exe\" %u");
  EXPECT_EQ(mimeapps(), "[Default Applications]\nx-scheme-handler/voralauncher=voralauncher-url-handler.desktop\n");
}

}  // namespace
