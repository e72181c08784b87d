// Signed releases end to end: the launcher built with the tests' publisher
// key (divedezavaduded_test_key.exe, in place of the shipped launcher)
// against the release server of install_fixture.h. Every way a list and its
// signature can be wrong is refused like a list that could not be read, on
// the version check's road and on the updater copy's; a correctly signed
// release installs, also through the updater copy.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "install_fixture.h"
#include "vora-release/signing_key.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::InOrder;

constexpr int kRelease = 1812;
constexpr char kNewFile[] = "signed release payload\n";
constexpr char kRuntimeFile[] = "signed release runtime payload\n";
const std::string kListPath = "/releases/1812/update.xml";
const std::string kSignaturePath = kListPath + ".sig";

class SignedRelease : public e2e::Installation {
 public:
  void SetUp() override {
    Installation::SetUp();
    test_support::copy_program(test_support::build_dir() / "tests" / "divedezavaduded_test_key.exe",
                               install_ / "divedezavaduded.exe");
    ASSERT_EQ(key_.Load(test_support::build_dir() / "generated" / "test_keys" / "update_key.pem"), "");
    // A failure dialog, should a road open one, is answered at once.
    setenv("VORA_HEADLESS_ANSWERS", "cancel_btn", 1);
  }
  void TearDown() override {
    unsetenv("VORA_HEADLESS_ANSWERS");
    Installation::TearDown();
  }

  // Release 1812 for an installed product, announced, with one new product
  // file and one new runtime file, signed as the publisher signs it.
  void PublishSigned(std::vector<e2e::ReleaseFile> extra = {}) {
    dir_.write("install dir 安装/config/config.ini", "[Install]\nflag=1\n");
    dir_.write("install dir 安装/data/a.txt", "a v1");
    // The runtime directory (outside the install, below the user's data
    // folder) is installed: its files come one by one too.
    dir_.write("data/vora_cef/cef/old.bin", "runtime v1");
    std::error_code ec;
    fs::remove_all(install_ / "update", ec);
    fs::remove(install_ / "new.txt", ec);
    std::vector<e2e::ReleaseFile> files{{"product.zip", "PK"}, {"data\\a.txt", "a v1"}, {"new.txt", kNewFile},
                                        {"third_party.zip", "PK", 1}, {"cef\\runtime.bin", kRuntimeFile, 1}};
    files.insert(files.end(), extra.begin(), extra.end());
    Publish(kRelease, files, true, "signed notes");
    PublishBytes(kSignaturePath, Sign(PublishedBytes(kListPath)));
  }

  std::string Sign(const std::string& list, int version = kRelease,
                   const std::string& product = build_settings::kAppIdDefault) const {
    return key_.SignUpdateList(product, version, list);
  }

  // True when no file holding `content` exists anywhere in the test's tree:
  // inside the install (update folder included) or outside it (the runtime
  // directory below the user's data folder).
  bool NowhereOnDisk(const std::string& content) const {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir_.path(), ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec) && fs::file_size(it->path(), ec) == std::string(content).size() &&
          test_support::read_file(it->path()) == content)
        return false;
    }
    return true;
  }

  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  }

  vora_release::SigningKey key_;
};

// One way a release can be wrong: how to spoil it, and the check the ERROR
// line must name.
struct BadRelease {
  const char* name;
  std::function<void(SignedRelease&)> spoil;
  const char* check;
};

std::vector<BadRelease> BadReleases() {
  auto unknown_key_signature = [](SignedRelease& t) {
    test_support::TempDir keys("other key");
    ASSERT_EQ(vora_release::generate_key_pair(keys.path()), "");
    vora_release::SigningKey other;
    ASSERT_EQ(other.Load(keys.path() / vora_release::kPrivateKeyFile), "");
    t.PublishBytes(kSignaturePath, other.SignUpdateList(build_settings::kAppIdDefault, kRelease, t.PublishedBytes(kListPath)));
  };
  return {
      {"list changed by one byte",
       [](SignedRelease& t) {
         std::string list = t.PublishedBytes(kListPath);
         const std::size_t at = list.find("</N>") - 1;
         list[at] = static_cast<char>(list[at] == 'x' ? 'y' : 'x');
         t.PublishBytes(kListPath, list);
       },
       "signature does not match the list, product and version"},
      {"signature of another version",
       [](SignedRelease& t) {
         // Release 1812's signature, with the document claiming release 1813.
         std::string document = t.PublishedBytes(kSignaturePath);
         document.replace(document.find("version: 1812"), 13, "version: 1813");
         t.PublishBytes(kSignaturePath, document);
       },
       "signature does not match the list, product and version"},
      {"signature of another product",
       [](SignedRelease& t) { t.PublishBytes(kSignaturePath, t.Sign(t.PublishedBytes(kListPath), kRelease, "vora_netbar_client8")); },
       "signature does not match the list, product and version"},
      {"valid signature of an older release (replay)",
       [](SignedRelease& t) {
         t.dir_.write("install dir 安装/config/config.ini", "[Install]\nflag=1\n[Signature]\nAcceptedVersion=1813\n");
       },
       "release older than one already accepted"},
      {"signature by an unknown key", unknown_key_signature, "signed by an unknown key"},
      {"signature document missing (the server's 404 page)", [](SignedRelease& t) { t.WithdrawBytes(kSignaturePath); },
       "no signature document of a known format"},
      {"signature document empty", [](SignedRelease& t) { t.PublishBytes(kSignaturePath, ""); },
       "signature document missing or empty"},
      {"signature document of 10 MB",
       [](SignedRelease& t) { t.PublishBytes(kSignaturePath, t.PublishedBytes(kSignaturePath) + std::string(10 << 20, '#')); },
       "signature document too large"},
      {"signature document of binary garbage",
       [](SignedRelease& t) {
         std::string garbage(700, '\0');
         for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 131 + 7);
         t.PublishBytes(kSignaturePath, garbage);
       },
       "signature document is not text"},
      {"signature document with a wrong format tag",
       [](SignedRelease& t) {
         std::string document = t.PublishedBytes(kSignaturePath);
         t.PublishBytes(kSignaturePath, "vora-release-signature 9" + document.substr(document.find('\n')));
       },
       "no signature document of a known format"},
  };
}

TEST_F(SignedRelease, EveryBadSignatureIsRefusedOnTheVersionCheckRoad) {
  for (const BadRelease& bad : BadReleases()) {
    SCOPED_TRACE(bad.name);
    fs::remove_all(install_ / "qd_log");
    fs::remove(install_ / "runvane_report.txt");
    test_support::kill_program(client_);
    PublishSigned();
    bad.spoil(*this);
    const auto downloads_before = RequestsFor("/releases/1812/files/2").size();

    EXPECT_EQ(RunLauncher(), 0);
    const std::string log = Log();
    EXPECT_EQ(Count(log, "[ERROR]"), 1) << log;
    EXPECT_TRUE(InOrder(log, {"[ERROR]", std::string("update list refused: ") + bad.check, kListPath}));
    EXPECT_EQ(RequestsFor("/releases/1812/files/2").size(), downloads_before) << "nothing is downloaded";
    EXPECT_TRUE(NowhereOnDisk(kNewFile));
    EXPECT_TRUE(NowhereOnDisk(kRuntimeFile));
    EXPECT_TRUE(test_support::wait_until([&] { return !ReportLines().empty(); }, 10s)) << "client started";
    const std::string config = dir_.read("install dir 安装/config/config.ini");
    EXPECT_EQ(config.find("AcceptedVersion=1812"), std::string::npos) << config;
  }
}

// The updater copy receives the list's address on its command line and
// checks the list again itself before it installs anything.
TEST_F(SignedRelease, EveryBadSignatureIsRefusedOnTheUpdaterCopyRoad) {
  for (const BadRelease& bad : BadReleases()) {
    SCOPED_TRACE(bad.name);
    fs::remove_all(install_ / "qd_log");
    PublishSigned();
    bad.spoil(*this);
    test_support::copy_program(install_ / "divedezavaduded.exe", install_ / "__update__.exe");
    const fs::path copy = install_ / "__update__.exe";
    EXPECT_EQ(RunLauncher({copy.string(), e2e::RelaunchToken(ListUrl(kRelease), "signed notes", 0, 1)},
                          "__update__.exe"),
              0);
    const std::string log = LogOf("__update__");
    EXPECT_EQ(Count(log, "update list refused: "), 1) << log;
    EXPECT_NE(log.find(std::string("update list refused: ") + bad.check), std::string::npos) << log;
    EXPECT_EQ(log.find("download file"), std::string::npos) << log;
    EXPECT_TRUE(NowhereOnDisk(kNewFile));
    EXPECT_TRUE(NowhereOnDisk(kRuntimeFile));
  }
}

TEST_F(SignedRelease, ValidSignatureInstallsAndRaisesTheAcceptedVersion) {
  PublishSigned();
  EXPECT_EQ(RunLauncher(), 0);
  ASSERT_TRUE(test_support::wait_until([&] { return !ReportLines().empty(); }, 30s)) << Log();
  const std::string log = Log();
  EXPECT_EQ(Count(log, "[ERROR]"), 0) << log;
  EXPECT_NE(log.find("update list signature valid: release 1812"), std::string::npos) << log;
  EXPECT_EQ(test_support::read_file(install_ / "new.txt"), kNewFile);
  EXPECT_NE(dir_.read("install dir 安装/config/config.ini").find("AcceptedVersion=1812"), std::string::npos);
}

// A signature that is valid does not excuse a file whose bytes differ from
// the digest the signed list gives: the download is thrown away.
TEST_F(SignedRelease, ValidSignatureDoesNotExcuseAFileThatDiffersFromItsDigest) {
  PublishSigned();
  const std::string tampered = std::string(kNewFile) + "tampered after signing\n";
  PublishBytes("/releases/1812/files/2", tampered);  // "new.txt" as the list's digest does not describe it
  EXPECT_EQ(RunLauncher(), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("update list signature valid: release 1812"), std::string::npos) << log;
  EXPECT_TRUE(InOrder(log, {"download file failed"})) << log;
  EXPECT_TRUE(NowhereOnDisk(tampered));
  EXPECT_FALSE(fs::exists(install_ / "new.txt"));
  // Other files may have been downloaded meanwhile (into the update folder),
  // but none is installed.
  EXPECT_FALSE(fs::exists(dir_.path() / "data/vora_cef/cef/runtime.bin"));
}

// A signed self-update: the first launcher checks the list and hands over;
// the updater copy checks it again and installs the new launcher.
TEST_F(SignedRelease, SignedSelfUpdateGoesThroughTheUpdaterCopy) {
  const std::string launcher = test_support::read_file(install_ / "divedezavaduded.exe") + "\nrelease 1812\n";
  PublishSigned({{"divedezavaduded.exe", launcher}});
  EXPECT_EQ(RunLauncher(), 0);
  ASSERT_TRUE(test_support::wait_until([&] { return !Report().empty(); }, 40s)) << Log();
  EXPECT_EQ(test_support::read_file(install_ / "divedezavaduded.exe"), launcher);
  EXPECT_EQ(test_support::read_file(install_ / "new.txt"), kNewFile);
  EXPECT_NE(LogOf("__update__").find("update list signature valid: release 1812"), std::string::npos)
      << LogOf("__update__");
  EXPECT_EQ(Count(Log(), "[ERROR]"), 0) << Log();
}

}  // namespace
