// The version check against a service on the first test base URL.
#include <gtest/gtest.h>

#include <mutex>

#include "build_settings.h"
#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/settings/client_settings.h"
#include "kx_common/settings/ini_store.h"
#include "launcher_core/launcher_core_wrapper.h"
#include "support/curl_global.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace sh = kx_common::string_helper;
using test_support::TempDir;

// Notice text expected for an update the service does not announce (isUpdate 0); it is compared
// byte for byte, so the full-width punctuation and the space inside it matter.
constexpr char kAutoText[] = "检测到本地文件需要升级，系统已自动为您升级， 完成后将重启客户端。";
// Notice text expected when the list URL comes from the local config instead of from the service.
constexpr char kLocalText[] = "正式服本地测试升级";

// Takes everything after the last colon of the base URL and lets stoi stop at the first non-digit,
// so a base ending in ":8080/" yields port 8080 and the server listens where the engine sends its
// requests.
int base_port() {
  const std::string base = build_settings::kTestBaseUrl1;
  return std::stoi(base.substr(base.rfind(':') + 1));
}

class VersionCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::ensure_curl_initialized();
    fs::create_directories(app_);
    // Launch mode 1: the first test base URL, a test environment.
    dir_.write("app/client.ini", "[General]\nLaunchMode=1\n");
    kx_common::ClientSettings::Instance().LoadFromDir("0", test_support::to_wide(app_));
    // The handler runs on the server's thread, so each request path is recorded under the lock and
    // read back by Asked; the upgrade endpoint gets the current JSON answer, /update.xml gets the
    // list, and any other path gets 404.
    server_.routes().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard<std::mutex> guard(lock_);
      paths_.push_back(request.path);
      if (request.path == "/kq-version/version/upgrade") response.set_content(answer_, "application/json");
      else if (request.path == "/update.xml") response.set_content(list_, "text/xml");
      else response.status = 404;
    });
    ASSERT_TRUE(server_.Start(base_port()));
    // A release of one file the machine does not have.
    list_ = "<R><Product><I><N>new.dat</N><M>" + kx_common::md5_string_hex("new") + "</M><URL>" +
            std::string(build_settings::kTestBaseUrl1) + "new.dat</URL><L>3</L></I></Product></R>";
    // The engine reports version 1810, so the tests answer 1811 for newer, 1809 for older and 1810
    // for the same version, and the marker is the MD5 of "launcher_1810".
    ASSERT_TRUE(engine_.Init(R"({"version":1810,"base_channel":"runvanevora","product_type":"0"})",
                             test_support::to_wide(app_)));
  }

  // Builds the service reply, e.g. Answer(1811, 1) gives
  // {"retCode":0,"retData":{"version":1811,"metaXml":"<base>update.xml","isUpdate":1,"content":"notes
  // 说明"}}; isUpdate 1 means announced and 0 means automatic.
  void Answer(int version, int announce, const std::string& content = "notes 说明") {
    std::lock_guard<std::mutex> guard(lock_);
    answer_ = R"({"retCode":0,"retData":{"version":)" + std::to_string(version) + R"(,"metaXml":")" +
              std::string(build_settings::kTestBaseUrl1) + R"(update.xml","isUpdate":)" + std::to_string(announce) +
              R"(,"content":")" + content + "\"}}";
  }
  // Counts the requests made for a path, so a test can prove that a fetch did or did not happen
  // between two checks.
  std::size_t Asked(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<std::size_t>(std::count(paths_.begin(), paths_.end(), path));
  }
  void Set(const wchar_t* section, const wchar_t* key, const std::string& value) {
    ASSERT_TRUE(kx_common::ini_helper::write_string(engine_.config_file(), section, key, sh::utf8_to_wide(value)));
  }
  std::string Get(const wchar_t* section, const wchar_t* key) {
    return sh::wide_to_utf8(kx_common::ini_helper::read_string(engine_.config_file(), section, key, L"<none>", 256));
  }

  // The non-ASCII directory name makes every path handed over through to_wide carry a character
  // outside ASCII.
  TempDir dir_{"version check ü"};
  fs::path app_ = dir_.path() / "app";
  std::mutex lock_;
  std::string answer_, list_;
  std::vector<std::string> paths_;
  test_support::HttpTestServer server_;
  // Declared last, so it is destroyed first, before the server and the strings its handler reads.
  LauncherCoreWrapper engine_;
};

TEST_F(VersionCheck, AnnouncedUpdatePicksThePageByTheInstallFlag) {
  Answer(1811, 1);
  Set(L"hot_update", L"new.dat", "ABC");
  // Without an install flag an announced update reports kUpdate.
  EXPECT_EQ(engine_.CheckUpdate(), update_type::kUpdate) << "first installation: the launch page";
  EXPECT_EQ(engine_.GetUpdateText(), "notes 说明");
  EXPECT_EQ(engine_.update_list_url(), std::string(build_settings::kTestBaseUrl1) + "update.xml");
  // The listed file's hot_update entry is removed from the config.
  EXPECT_EQ(Get(L"hot_update", L"new.dat"), "<none>") << "the client's patches give way";
  // Three bytes come from the <L>3</L> length of the single listed file.
  EXPECT_EQ(engine_.total_bytes(), 3);

  // Once the install flag is set, the same announced update reports kUpdateInstalled.
  Set(L"Install", L"flag", "1");
  EXPECT_EQ(engine_.CheckUpdate(), update_type::kUpdateInstalled);
  // A total of 3 rather than 6 shows the byte count is not carried over from the first check.
  EXPECT_EQ(engine_.total_bytes(), 3) << "the state was reset before the second check";
  EXPECT_EQ(engine_.update_list().size(), 1u);
}

TEST_F(VersionCheck, AutomaticUpdateUsesItsNoticeAndTheMarker) {
  // With isUpdate 0 the service's content is not shown, which "ignored" makes visible; the fixed
  // automatic notice replaces it.
  Answer(1811, 0, "ignored");
  Set(L"Install", L"flag", "1");
  EXPECT_EQ(engine_.CheckUpdate(), update_type::kUpdate) << "automatic updates use the launch page";
  EXPECT_EQ(engine_.GetUpdateText(), kAutoText);

  // This version's marker, in any letter case, suppresses it...
  const std::string marker = kx_common::md5_string_hex("launcher_1810");
  EXPECT_EQ(engine_.VersionMarker(), marker);
  // The stored marker is lower-cased to show the comparison ignores letter case.
  Set(L"AutoUpdate", L"flag", sh::to_lower(marker));
  const std::size_t lists = Asked("/update.xml");
  EXPECT_EQ(engine_.CheckUpdate(), update_type::kNothing);
  EXPECT_EQ(Asked("/update.xml"), lists) << "no list is fetched";
  // ...but not an announced update.
  Answer(1811, 1);
  // The marker does not suppress an update the service announces.
  EXPECT_EQ(engine_.CheckUpdate(), update_type::kUpdateInstalled);

  // In a test environment an older marker is replaced and suppresses too.
  Answer(1811, 0);
  // LaunchMode=1 from SetUp counts as a test environment, where a marker that does not match is
  // overwritten with the current one and the update is still suppressed.
  Set(L"AutoUpdate", L"flag", "stale");
  EXPECT_EQ(engine_.CheckUpdate(), update_type::kNothing);
  EXPECT_EQ(Get(L"AutoUpdate", L"flag"), marker);
}

TEST_F(VersionCheck, VersionsAndAnswersThatMeanNothingToUpdate) {
  // An older service version ends the check before the list is fetched.
  Answer(1809, 1);
  EXPECT_EQ(engine_.CheckUpdate(), update_type::kNothing);
  EXPECT_EQ(Asked("/update.xml"), 0u);
  // The same version still goes on to the list.
  Answer(1810, 1);
  EXPECT_EQ(engine_.CheckUpdate(), update_type::kUpdate);
  // Each malformed answer yields kNothing: no retData, an array instead of an object, an empty
  // metaXml, and a version given as a string.
  for (const char* answer : {R"({"retCode":0})", R"([1,2])", R"({"retData":{"version":1811,"metaXml":""}})",
                             R"({"retData":{"version":"1811","metaXml":"x"}})"}) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      answer_ = answer;
    }
    EXPECT_EQ(engine_.CheckUpdate(), update_type::kNothing) << answer;
  }
}

TEST_F(VersionCheck, LocalListOverridesTheService) {
  Answer(1811, 1);
  // A local xml_url makes the engine skip the service entirely, so the upgrade endpoint is never
  // asked and the local notice text is used.
  Set(L"General", L"xml_url", std::string(build_settings::kTestBaseUrl1) + "update.xml");
  Set(L"hot_update", L"x.dll", "ABC");
  Set(L"Install", L"flag", "1");
  EXPECT_EQ(engine_.CheckUpdate(), update_type::kUpdateInstalled);
  EXPECT_EQ(Asked("/kq-version/version/upgrade"), 0u);
  EXPECT_EQ(engine_.GetUpdateText(), kLocalText);
  EXPECT_EQ(Get(L"hot_update", L"x.dll"), "<none>");
}

TEST_F(VersionCheck, MarkerOutsideATestEnvironmentIsLeftAlone) {
  // Loading from a directory with no client.ini gives launch mode 0, where neither a stale nor an
  // empty marker suppresses the update and the stale value is not rewritten.
  kx_common::ClientSettings::Instance().LoadFromDir("0", dir_.wide("nowhere"));  // launch mode 0
  Set(L"AutoUpdate", L"flag", "stale");
  EXPECT_FALSE(engine_.IsAutoUpdateSuppressed());
  EXPECT_EQ(Get(L"AutoUpdate", L"flag"), "stale");
  Set(L"AutoUpdate", L"flag", "");
  EXPECT_FALSE(engine_.IsAutoUpdateSuppressed());
}

}  // namespace
