/*
 * Tests ResourcePackage's three sources: a ZIP held in memory, a ZIP file and a loose folder.
 * Archives are built with the test helpers, and entries are read back through Read, which returns
 * an optional holding the entry's bytes. Names match without regard to case, and a backslash works
 * as a slash. Absent names, non-ZIP input and CRC-damaged entries give an empty optional or a null
 * package. A last test covers ModuleInstance's lookup of embedded blobs by type name and numeric
 * id.
 */
#include <gtest/gtest.h>

#include <span>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "uikit/resource_package.h"

using uikit::ResourcePackage;

namespace {

// The span borrows the string's storage, so the string must outlive every use of the span.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// The same entries must come out of a package in memory and on disk, with
// names matched the way package authors on Windows expect.
TEST(ResourcePackage, ReadsEntriesFromMemoryAndDiskIgnoringCaseAndSeparators) {
  test_support::TempDir dir("pkg");
  // 200000 bytes of one letter, so the entry is far larger than the others.
  const std::string big(200000, 'x');
  const std::vector<test_support::ZipEntry> entries{
      {"layout/MainWnd.xml", "<Window/>"}, {"framework/a.png", big}, {"stored.txt", "plain", std::nullopt, false}};
  // stored.txt passes std::nullopt and false for the optional fields, unlike the two defaulted
  // entries; the damaged-entry test below calls this form a stored entry.
  test_support::write_zip(dir.path() / "p.zip", entries);
  const std::string bytes = test_support::read_file(dir.path() / "p.zip");

  auto memory = ResourcePackage::OpenZipInMemory(Bytes(bytes), L"test");
  auto disk = ResourcePackage::OpenZipFile(dir.wide("p.zip"));
  ASSERT_TRUE(memory);
  ASSERT_TRUE(disk);
  // Both packages must give identical results for every name.
  for (const auto& package : {memory, disk}) {
    EXPECT_EQ(package->Read(L"layout/MainWnd.xml").value_or(""), "<Window/>");
    // The same entry is reached with other letter case and a backslash separator.
    EXPECT_EQ(package->Read(L"LAYOUT\\mainwnd.XML").value_or(""), "<Window/>");
    EXPECT_EQ(package->Read(L"framework/a.png").value_or(""), big);
    EXPECT_EQ(package->Read(L"stored.txt").value_or(""), "plain");
    // A name absent from the archive gives an empty optional, not an empty string.
    EXPECT_FALSE(package->Read(L"layout/FailedDlg.xml").has_value());
  }
}

TEST(ResourcePackage, RefusesWhatIsNotAZipArchive) {
  test_support::LogCapture log;
  const std::string junk = "this is not a zip archive at all";
  EXPECT_EQ(ResourcePackage::OpenZipInMemory(Bytes(junk), L"junk"), nullptr);
  // An empty span is refused as well.
  EXPECT_EQ(ResourcePackage::OpenZipInMemory({}, L"empty"), nullptr);
  test_support::TempDir dir("pkg");
  dir.write("bad.zip", junk);
  EXPECT_EQ(ResourcePackage::OpenZipFile(dir.wide("bad.zip")), nullptr);
  EXPECT_EQ(ResourcePackage::OpenZipFile(dir.wide("missing.zip")), nullptr);
  // Only two of the four refusals must log "not a ZIP"; the missing file is not required to.
  EXPECT_GE(log.count("ERROR", "not a ZIP"), 2);
}

// A flipped byte in a stored entry's data passes the headers but not the CRC:
// the entry must be refused rather than handed out damaged.
TEST(ResourcePackage, DamagedEntryIsRefused) {
  std::string bytes = test_support::make_zip({{"a.txt", "hello, layout", std::nullopt, false}});
  const auto at = bytes.find("hello");
  ASSERT_NE(at, std::string::npos);
  // Changes 'h' to 'j' inside the entry's data, leaving every header intact. Opening still
  // succeeds; only the read of this entry fails.
  bytes[at] = 'j';
  auto package = ResourcePackage::OpenZipInMemory(Bytes(bytes), L"damaged");
  ASSERT_TRUE(package);
  EXPECT_FALSE(package->Read(L"a.txt").has_value());
}

TEST(ResourcePackage, FolderPackageReadsLooseFiles) {
  test_support::TempDir dir("pkg");
  dir.write("layout/Test.xml", "<Window/>");
  // The folder path ends in a slash, and entry names are looked up under it.
  auto package = ResourcePackage::OpenFolder(dir.wide() + L"/");
  EXPECT_EQ(package->Read(L"layout\\Test.xml").value_or(""), "<Window/>");
  EXPECT_FALSE(package->Read(L"layout/none.xml").has_value());
}

TEST(ModuleInstance, FindsResourcesByTypeAndId) {
  static const std::uint8_t blob[] = {1, 2, 3};
  uikit::ModuleInstance instance;
  instance.AddResource(L"ZIPRES", 129, blob);
  ASSERT_TRUE(instance.FindResource(L"ZIPRES", 129).has_value());
  EXPECT_EQ(instance.FindResource(L"ZIPRES", 129)->size(), 3u);
  // A lookup needs both the type name and the id to match; changing either one gives nothing.
  EXPECT_FALSE(instance.FindResource(L"ZIPRES", 130).has_value());
  EXPECT_FALSE(instance.FindResource(L"PNG", 129).has_value());
}
