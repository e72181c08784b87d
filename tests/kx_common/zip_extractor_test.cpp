/*
 * Exercises ZipExtractor against archives built on the fly in a temporary directory: entry name
 * checks through safe_entry_path, extraction of files and directories, entries that climb out,
 * links and special files, file modes, damaged and unreadable archives, name matching, batches and
 * a free-space check. Each extraction fills last_summary with counts of entries written, failed
 * and passed over, which the tests read after ExtractAll or ExtractMatching. In these tests
 * ExtractAll returns false when any entry fails, while ExtractMatching returns true for a readable
 * archive. Temporary files carry ".tmp-" in their names and must be gone afterwards.
 */
#include "kx_common/other/zip_extractor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/atomic_file_writer.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;
using kx_common::ZipExtractor;
using test_support::kDirectory;
using test_support::kRegularFile;
using test_support::kSymlink;
using test_support::ZipEntry;

namespace {

// Returns the permission bits including set-id and sticky bits (mask 07777), or 0xFFFFFFFF when
// stat fails, so a missing file fails any mode comparison.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0xFFFFFFFF;
  return st.st_mode & 07777;
}

// Names of every file below `dir` that the extractor's temporary files would have.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(".tmp-") != std::string::npos)
      names.push_back(e.path().string());
  return names;
}

}  // namespace

TEST(ZipExtractor, SafeEntryPathsTable) {
  struct Case {
    const char* stored;
    const char* expected;  // "" = refused
  } cases[] = {
      {"a.txt", "a.txt"},
      {"bin\\tools\\run.sh", "bin/tools/run.sh"},
      {"skin/", "skin/"},
      {"./x", "./x"},
      {"a..b/..c", "a..b/..c"},
      {"..", ""},
      {"../evil", ""},
      {"..\\evil", ""},
      {"a/../../evil", ""},
      {"a\\..\\b", ""},
      {"a/..", ""},
      {"/etc/passwd", ""},
      {"\\abs\\x", ""},
      {"C:\\Windows\\x", ""},
      {"c:x", ""},
      {"", ""},
  };
  // Backslashes become slashes and names with dots inside a component such as "a..b" are kept,
  // while any ".." component, a leading slash or backslash, or a drive letter with a colon gives
  // "".
  for (const Case& c : cases) EXPECT_EQ(kx_common::safe_entry_path(c.stored), c.expected) << c.stored;
}

TEST(ZipExtractor, ExtractsFilesAndDirectoriesWithNativePaths) {
  test_support::TempDir dir("zip");
  const fs::path archive = dir.path() / "product.zip";
  ASSERT_TRUE(test_support::write_zip(
      archive, {{"readme.txt", "hello", std::nullopt, true},
                {"empty\\", "", std::nullopt, true},
                {"bin\\lib\\data.bin", std::string(200000, 'x'), std::nullopt, true},
                {"res/skin/a.png", "PNG", std::nullopt, false},
                {"zero.dat", "", std::nullopt, false}}));
  ZipExtractor zip;
  // The destination "out/deep" does not exist yet, so its parent directories are created too, and
  // the name ending in a backslash becomes a directory.
  ASSERT_TRUE(zip.ExtractAll(archive.wstring(), dir.wide("out/deep")));
  const fs::path out = dir.path() / "out/deep";
  EXPECT_EQ(test_support::read_file(out / "readme.txt"), "hello");
  EXPECT_TRUE(fs::is_directory(out / "empty"));
  EXPECT_EQ(test_support::read_file(out / "bin/lib/data.bin"), std::string(200000, 'x'));
  EXPECT_EQ(test_support::read_file(out / "res/skin/a.png"), "PNG");
  EXPECT_TRUE(fs::is_regular_file(out / "zero.dat"));
  EXPECT_EQ(fs::file_size(out / "zero.dat"), 0u);
  // The count of 5 includes the directory entry and the zero-length file.
  EXPECT_EQ(zip.last_summary().written, 5u);
  EXPECT_EQ(zip.last_summary().failed, 0u);
  // No temporary file of the extractor may remain after a clean run.
  EXPECT_TRUE(leftovers(out).empty());
}

TEST(ZipExtractor, HostileEntriesArePassedOverAndNothingLandsOutside) {
  test_support::TempDir dir("zip");
  const fs::path archive = dir.path() / "evil.zip";
  // Nine entries must be passed over: six with names that climb out or are absolute, two symbolic
  // links, and the "fifo" entry whose type bits are neither a regular file nor a directory; only
  // good.txt is written.
  ASSERT_TRUE(test_support::write_zip(
      archive, {{"../escaped.txt", "x"},
                {"sub/../../escaped2.txt", "x"},
                {"..\\escaped3.txt", "x"},
                {dir.path().string() + "/absolute.txt", "x"},
                {"\\rooted.txt", "x"},
                {"C:\\drive.txt", "x"},
                {"link", "/etc/passwd", kSymlink | 0777},
                {"linkdir", "..", kSymlink | 0777},
                {"fifo", "", 0010644},
                {"good.txt", "fine", kRegularFile | 0644}}));
  const fs::path dest = dir.path() / "install" / "app";
  ZipExtractor zip;
  // ExtractAll still returns true, because passed-over entries do not count as failures.
  EXPECT_TRUE(zip.ExtractAll(archive.wstring(), dest.wstring()));
  EXPECT_EQ(zip.last_summary().passed_over, 9u);
  EXPECT_EQ(zip.last_summary().written, 1u);
  EXPECT_EQ(test_support::read_file(dest / "good.txt"), "fine");
  // The destination holds the good file only; nothing above it was touched.
  std::vector<fs::path> everything;
  for (auto& e : fs::recursive_directory_iterator(dir.path())) everything.push_back(e.path());
  std::sort(everything.begin(), everything.end());
  // The sorted listing must match exactly, so nothing appeared anywhere under the temporary
  // directory besides the archive and the destination path.
  EXPECT_EQ(everything, (std::vector<fs::path>{dir.path() / "evil.zip", dir.path() / "install",
                                               dest, dest / "good.txt"}));
  // The rooted and drive-letter names are also checked at the file system root.
  EXPECT_FALSE(fs::exists("/rooted.txt"));
  EXPECT_FALSE(fs::exists("/drive.txt"));

  // The matching form applies the same rules to the entries it picks.
  ZipExtractor matching;
  // "escaped" picks the three escaping names; all of them climb out, so they are passed over and
  // nothing is written.
  EXPECT_TRUE(matching.ExtractMatching(archive.wstring(), L"escaped", dest.wstring()));
  EXPECT_EQ(matching.last_summary().passed_over, 3u);
  EXPECT_EQ(matching.last_summary().written, 0u);
  EXPECT_FALSE(fs::exists(dir.path() / "install" / "escaped.txt"));
}

TEST(ZipExtractor, ModesFollowTheArchiveTheReplacedFileAndTheContent) {
  test_support::TempDir dir("zip");
  const fs::path dest = dir.path() / "out";
  fs::create_directories(dest);
  dir.write("out/kept_mode.txt", "old");
  fs::permissions(dest / "kept_mode.txt", fs::perms(0600));
  dir.write("out/stored_wins.txt", "old");
  fs::permissions(dest / "stored_wins.txt", fs::perms(0600));
  const std::string elf = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(100, '\0');
  const fs::path archive = dir.path() / "modes.zip";
  ASSERT_TRUE(test_support::write_zip(
      archive, {{"stored755", "x", kRegularFile | 0755},
                {"stored666", "x", kRegularFile | 0666},     // never writable by others
                {"stored4755", "x", kRegularFile | 04755},   // no set-id bits
                {"plain", "text"},                            // no stored mode
                {"program", elf},                             // ELF, no stored mode
                {"script.sh", "#!/bin/sh\necho hi\n"},        // "#!", no stored mode
                {"private_elf", elf, kRegularFile | 0640},   // readable by owner and group
                {"kept_mode.txt", "new"},                     // replaces a 0600 file
                {"stored_wins.txt", "new", kRegularFile | 0644},
                {"tiny", "#"}}));
  ZipExtractor zip;
  ASSERT_TRUE(zip.ExtractAll(archive.wstring(), dest.wstring()));
  // Stored modes lose write for others and set-id bits (0666 gives 0664, 04755 gives 0755);
  // without a stored mode, elf or "#!" content gets 0755 and other text 0644; a replaced file
  // keeps its 0600 unless the entry stores a mode; private_elf's 0640 gains execute where read is
  // granted, giving 0750; "tiny" holds only "#" and gets 0644.
  struct Expect {
    const char* name;
    unsigned mode;
  } expected[] = {{"stored755", 0755},   {"stored666", 0664},    {"stored4755", 0755},
                  {"plain", 0644},       {"program", 0755},      {"script.sh", 0755},
                  {"private_elf", 0750}, {"kept_mode.txt", 0600}, {"stored_wins.txt", 0644},
                  {"tiny", 0644}};
  for (const Expect& e : expected) EXPECT_EQ(mode_of(dest / e.name), e.mode) << e.name;
  EXPECT_EQ(test_support::read_file(dest / "kept_mode.txt"), "new");
}

TEST(ZipExtractor, DamagedEntryLeavesTheOldFileAndFailsTheWholeUnpack) {
  test_support::TempDir dir("zip");
  const fs::path archive = dir.path() / "damaged.zip";
  const std::string payload = "NEW-CONTENT-OF-THE-CLIENT-BINARY";
  ASSERT_TRUE(test_support::write_zip(archive, {{"first.txt", "one", std::nullopt, false},
                                                {"client.bin", payload, std::nullopt, false},
                                                {"last.txt", "three", std::nullopt, false}}));
  // Damage the stored data of client.bin: its checksum no longer matches.
  std::string bytes = test_support::read_file(archive);
  auto at = bytes.find(payload);
  ASSERT_NE(at, std::string::npos);
  // The payload is found as plain bytes in the archive, so changing one byte damages only
  // client.bin's data.
  bytes[at + 3] = '#';
  dir.write("damaged.zip", bytes);

  dir.write("out/client.bin", "OLD-GOOD-CLIENT");
  ZipExtractor zip;
  // ExtractAll returns false yet still writes the two other entries; client.bin keeps its old
  // content and no temporary file remains.
  EXPECT_FALSE(zip.ExtractAll(archive.wstring(), dir.wide("out")));
  EXPECT_EQ(zip.last_summary().failed, 1u);
  EXPECT_EQ(zip.last_summary().written, 2u);
  EXPECT_EQ(dir.read("out/client.bin"), "OLD-GOOD-CLIENT");
  EXPECT_EQ(dir.read("out/first.txt"), "one");
  EXPECT_EQ(dir.read("out/last.txt"), "three");
  EXPECT_TRUE(leftovers(dir.path()).empty());

  // The matching form reports the archive as readable all the same.
  ZipExtractor matching;
  EXPECT_TRUE(matching.ExtractMatching(archive.wstring(), L"client", dir.wide("out")));
  EXPECT_EQ(matching.last_summary().failed, 1u);
  EXPECT_EQ(dir.read("out/client.bin"), "OLD-GOOD-CLIENT");
}

TEST(ZipExtractor, UnreadableArchivesAreFailures) {
  test_support::TempDir dir("zip");
  ASSERT_TRUE(test_support::write_zip(dir.path() / "good.zip", {{"a.txt", "a"}, {"b.txt", "b"}}));
  const std::string good = dir.read("good.zip");
  dir.write("html.zip", "<html><body>404 Not Found</body></html>");
  dir.write("NoSuchKey.zip", "<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code></Error>");
  dir.write("empty.zip", "");
  dir.write("truncated.zip", good.substr(0, good.size() - 30));  // end record cut off
  fs::create_directories(dir.path() / "directory.zip");
  // Each of these inputs, including a directory and a missing path, makes both calls return false.
  for (const char* name : {"html.zip", "NoSuchKey.zip", "empty.zip", "truncated.zip",
                           "directory.zip", "missing.zip"}) {
    ZipExtractor zip;
    EXPECT_FALSE(zip.ExtractAll(dir.wide(name), dir.wide("out"))) << name;
    EXPECT_FALSE(zip.ExtractMatching(dir.wide(name), L"a", dir.wide("out"))) << name;
  }
  // Even the truncated copy of good.zip, whose entries are intact, yields no a.txt.
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "a.txt"));
}

TEST(ZipExtractor, MatchingTakesOnlyEntriesContainingTheText) {
  test_support::TempDir dir("zip");
  const fs::path archive = dir.path() / "skinex.zip";
  ASSERT_TRUE(test_support::write_zip(archive, {{"main.xml", "<Window/>"},
                                                {"logo.ico", "ICON"},
                                                {"LOGO.ICO", "UPPER"},
                                                {"img\\logo.ico.png", "PNG"}}));
  ZipExtractor zip;
  // Matching is a case-sensitive substring test on the entry name, so "img\logo.ico.png" matches
  // while "LOGO.ICO" does not, and a matched entry keeps its directory path.
  EXPECT_TRUE(zip.ExtractMatching(archive.wstring(), L"logo.ico", dir.wide("res")));
  EXPECT_EQ(dir.read("res/logo.ico"), "ICON");
  EXPECT_EQ(dir.read("res/img/logo.ico.png"), "PNG");
  EXPECT_FALSE(fs::exists(dir.path() / "res/main.xml"));
  EXPECT_FALSE(fs::exists(dir.path() / "res/LOGO.ICO"));
  // Nothing matching is still a readable archive.
  EXPECT_TRUE(zip.ExtractMatching(archive.wstring(), L"nothing", dir.wide("res")));
  EXPECT_EQ(zip.last_summary().written, 0u);
}

TEST(ZipExtractor, EntryOverADirectoryFailsWithoutStoppingTheOthers) {
  test_support::TempDir dir("zip");
  fs::create_directories(dir.path() / "out/taken/inner");
  const fs::path archive = dir.path() / "p.zip";
  // "taken" names a file where a directory with content already exists, and "a.txt/b" needs a
  // directory where a file exists; both fail, "ok" is still written and the existing directory and
  // file stay as they were.
  ASSERT_TRUE(test_support::write_zip(archive, {{"taken", "file"}, {"a.txt/b", "x"}, {"ok", "ok"}}));
  dir.write("out/a.txt", "a file where a directory is wanted");
  ZipExtractor zip;
  EXPECT_FALSE(zip.ExtractAll(archive.wstring(), dir.wide("out")));
  EXPECT_EQ(zip.last_summary().failed, 2u);
  EXPECT_TRUE(fs::is_directory(dir.path() / "out/taken/inner"));
  EXPECT_EQ(dir.read("out/a.txt"), "a file where a directory is wanted");
  EXPECT_EQ(dir.read("out/ok"), "ok");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(ZipExtractor, LargePackagesAreInstalledInBatchesWithoutStrays) {
  // More files than one batch holds; a name repeated across batches ends
  // with its last entry, as when written one by one.
  test_support::TempDir dir("zip");
  std::vector<ZipEntry> entries;
  // The 600 entries spread over directories d0 to d6 by i mod 7, so f599 lands in d4 (599 mod 7 is
  // 4) and f300 in d6 (300 mod 7 is 6).
  for (int i = 0; i < 600; ++i)
    entries.emplace_back("d" + std::to_string(i % 7) + "\\f" + std::to_string(i), "content " + std::to_string(i));
  entries.emplace_back("d0\\f0", "replaced in a later batch");
  entries.emplace_back("d1", "a file where a directory already is");
  const fs::path archive = dir.path() / "big.zip";
  ASSERT_TRUE(test_support::write_zip(archive, entries));
  ZipExtractor zip;
  EXPECT_FALSE(zip.ExtractAll(archive.wstring(), dir.wide("out")));
  // 601 written: the 600 numbered entries plus the repeated d0\f0; the "d1" entry fails because d1
  // is already a directory.
  EXPECT_EQ(zip.last_summary().written, 601u);
  EXPECT_EQ(zip.last_summary().failed, 1u);
  EXPECT_EQ(dir.read("out/d0/f0"), "replaced in a later batch");
  EXPECT_EQ(dir.read("out/d4/f599"), "content 599");
  EXPECT_EQ(dir.read("out/d6/f300"), "content 300");
  EXPECT_TRUE(fs::is_directory(dir.path() / "out/d1"));
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(ZipExtractor, PackageThatUnpacksToMoreThanTheFreeSpaceIsRefusedBeforeWriting) {
  test_support::TempDir dir("zip");
  const fs::path archive = dir.path() / "p.zip";
  // Entries that each claim almost 4 GiB, more of them than the disk has
  // room for.
  constexpr std::uint64_t kClaim = 0xFFFFFFF0u;
  // count is the available bytes divided by kClaim, plus two, so the stated sizes together exceed
  // the free space, although each entry stores only "abc".
  const std::uint64_t count = fs::space(dir.path()).available / kClaim + 2;
  std::vector<ZipEntry> entries = {{"small.txt", "small"}};
  for (std::uint64_t i = 0; i < count; ++i) {
    ZipEntry huge("huge" + std::to_string(i) + ".bin", "abc");
    huge.stated_size = kClaim;
    entries.push_back(huge);
  }
  ASSERT_TRUE(test_support::write_zip(archive, entries));
  kx_common::ZipExtractor extractor;
  EXPECT_FALSE(extractor.ExtractAll(test_support::to_wide(archive), test_support::to_wide(dir.path() / "out")));
  // The stated sizes are weighed before any write, so even small.txt, first in the archive, must
  // not exist afterwards.
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "small.txt")) << "nothing is written";
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "huge0.bin"));

  // The same archive with honest sizes unpacks.
  ASSERT_TRUE(test_support::write_zip(archive, {{"small.txt", "small"}, {"huge.bin", "abc"}}));
  EXPECT_TRUE(extractor.ExtractAll(test_support::to_wide(archive), test_support::to_wide(dir.path() / "out")));
  EXPECT_EQ(dir.read("out/huge.bin"), "abc");
}
