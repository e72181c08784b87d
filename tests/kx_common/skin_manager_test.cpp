/*
 * Tests SkinManager and RunBrandingStep. These request a channel-package configuration from a
 * service, download the update and install zip packages into the launcher's res folder, unpack a
 * logo from them, record a copy's name in config/config.ini, and lay .desktop shortcuts on the
 * desktop folders. The fixture builds a launcher tree with a user and a common desktop folder,
 * plus a loopback HTTP server. The server answers the configuration path with whatever answer_
 * currently holds and serves good, failing and malformed package URLs. Tests either run
 * RunBrandingStep end to end or call SetChannelData, then ParseData or LoadSkin, then the
 * download, extract and shortcut methods, and then inspect files, ini values, log text and the
 * requests the server recorded.
 */
#include "kx_common/skin_manager/skin_manager.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <mutex>

#include "build_settings.h"
#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/settings/client_settings.h"
#include "kx_common/settings/ini_store.h"
#include "support/curl_global.h"
#include "support/http_test_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;
namespace ini = kx_common::ini_helper;
namespace sh = kx_common::string_helper;

namespace {

// The configuration route the fixture's handler serves; environment() builds the service URL from
// it.
constexpr char kConfigPath[] = "/kq-assist/channelPackageConf/getChannelPackageConf";
const std::wstring kDisplayName = L"Vora 游戏加速器";

// Builds a zip with main.xml and logo.ico and returns its bytes. The bytes are read before the
// temporary directory is removed on return.
std::string zip_with_logo(const std::string& logo) {
  test_support::TempDir dir("skinzip");
  EXPECT_TRUE(test_support::write_zip(dir.path() / "p.zip", {{"main.xml", "<Window/>"}, {"logo.ico", logo}}));
  return dir.read("p.zip");
}

// A lower-case hex MD5 of the bytes; 33 characters hold 32 digits and the terminator.
std::string md5_lower(const std::string& bytes) {
  char hex[33] = {};
  EXPECT_TRUE(kx_common::md5_buffer_hex(hex, bytes.data(), bytes.size()));
  return sh::to_lower(hex);
}

// The channel request JSON given to SetChannelData or RunBrandingStep. Its version 1810 is
// expected back as the "version" header, and product_type "1" makes the branding step leave
// everything unchanged.
std::string request_json(const std::string& product_type = "0", const std::string& busi_type = "vora_busi_desktop01",
                         const std::string& channel = "runvanevora") {
  Json::Value r;
  r["version"] = 1810;
  r["channel_name"] = channel;
  r["busi_type"] = busi_type;
  r["req_channel"] = 3;
  r["app_id"] = "vora_pc_client_2019";
  r["product_type"] = product_type;
  return Json::StyledWriter().write(r);
}

// A launcher installation in a temporary directory, two desktops, and a
// loopback channel-package service with its packages.
class SkinManagerTest : public ::testing::Test {
 protected:
  // The configuration handler runs on the server's thread, so it records each request and reads
  // answer_ under lock_. Five package routes cover the outcomes: a 404 with an XML error body, a
  // 502 with an HTML body, a 200 whose body starts like a zip but is not one, and a 404 with no
  // body; other /pkg paths have no route.
  SkinManagerTest() {
    test_support::ensure_curl_initialized();
    fs::create_directories(root_.path() / "app/config");
    fs::create_directories(root_.path() / "user_desktop");
    fs::create_directories(root_.path() / "common_desktop");
    root_.write("app/divedezavaduded.exe", "\x7f" "ELF");
    server_.routes().Get(kConfigPath, [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> guard(lock_);
      config_requests_.push_back(req);
      res.set_content(answer_, "application/json");
    });
    server_.ServeFile("/pkg/skinex.zip", test_support::Content::FromString(ex_zip_));
    server_.ServeFile("/pkg/skinun.zip", test_support::Content::FromString(un_zip_));
    server_.ServeStatus("/pkg/nosuchkey", 404,
                        "<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code><Message>gone</Message></Error>",
                        "application/xml");
    server_.ServeStatus("/pkg/html", 502, "<html><body>Bad Gateway</body></html>");
    server_.ServeStatus("/pkg/corrupt", 200, std::string("PK\x03\x04", 4) + "not really a zip", "application/zip");
    server_.ServeStatus("/pkg/empty", 404, "");
    EXPECT_TRUE(server_.Start());
  }

  // Points every location at the fixture tree and the service at the loopback server. Tests copy
  // the result and change fields such as menu_dirs or common_desktop.
  SkinEnvironment environment() const {
    SkinEnvironment e;
    e.launcher_dir = root_.wide("app");
    e.executable = root_.wide("app/divedezavaduded.exe");
    e.user_desktop = root_.wide("user_desktop");
    e.common_desktop = root_.wide("common_desktop");
    e.settings = &settings_;
    e.channel_package_url = server_.url(kConfigPath);
    return e;
  }

  // Taken under lock_ because the handler reads answer_ on the server thread.
  void set_answer(const std::string& answer) {
    std::lock_guard<std::mutex> guard(lock_);
    answer_ = answer;
  }
  // Builds a successful answer. An empty path stays empty instead of becoming a server URL, which
  // the tests use to mean that no package is offered.
  std::string answer(const std::string& update_url, const std::string& update_md5,
                     const std::string& install_url, const std::string& install_md5,
                     const std::string& shortcut_name = "") const {
    Json::Value data;
    data["updateBagPath"] = update_url.empty() ? "" : server_.url(update_url);
    data["updateBagMd5"] = update_md5;
    data["installUninstallBagPath"] = install_url.empty() ? "" : server_.url(install_url);
    data["installUninstallBagMd5"] = install_md5;
    data["shortcutName"] = shortcut_name;
    Json::Value root;
    root["success"] = true;
    root["retData"] = data;
    return Json::FastWriter().write(root);
  }
  // Counts only GET requests under /pkg/, that is, package downloads, so configuration requests
  // never add to it.
  std::size_t package_requests() const {
    std::size_t n = 0;
    for (const auto& r : server_.requests())
      if (r.path.rfind("/pkg/", 0) == 0 && r.method == "GET") ++n;
    return n;
  }
  std::string res(const std::string& name) const { return root_.read("app/res/" + name); }
  bool has(const std::string& relative) const { return fs::exists(root_.path() / relative); }
  std::wstring recorded_logo() const {
    // The recorded logo copy's name from [skin] logo; empty when none is recorded.
    return ini::read_string(root_.wide("app/config/config.ini"), L"skin", L"logo", L"", 256);
  }
  // Logos and both packages as a previous start left them.
  void store_previous_branding() {
    root_.write("app/res/skinex.zip", "old-ex");
    root_.write("app/res/skinun.zip", "old-un");
    root_.write("app/res/logo.ico", "old-logo");
    root_.write("app/res/abcde.ico", "old-logo");
    ini::write_string(root_.wide("app/config/config.ini"), L"skin", L"logo", L"abcde.ico");
  }

  test_support::TempDir root_{"skin"};
  kx_common::ClientSettings settings_;
  test_support::HttpTestServer server_;
  const std::string ex_zip_ = zip_with_logo("LOGO-EX");
  const std::string un_zip_ = zip_with_logo("LOGO-UN");
  std::mutex lock_;
  std::string answer_;
  std::vector<httplib::Request> config_requests_;
};

}  // namespace

// The update package has an empty digest and is always fetched. The install package's "0123"
// cannot match, so it is fetched too. The channel name contains a space, '&' and '=' to show that
// it travels as a single encoded query value.
TEST_F(SkinManagerTest, ChannelStartDownloadsBothPackagesAndLaysTheServiceShortcut) {
  test_support::LogCapture log;
  set_answer(answer("/pkg/skinex.zip", "", "/pkg/skinun.zip", "0123", "渠道加速器"));
  RunBrandingStep(request_json("0", "vora_busi_desktop01", "chan 01&x=y"), kDisplayName, "1", environment());

  // The request: the channel's name as one query value, the signed headers
  // and the launcher version.
  ASSERT_EQ(config_requests_.size(), 1u);
  const httplib::Request& req = config_requests_[0];
  EXPECT_EQ(req.get_param_value("packageName"), "chan 01&x=y");
  EXPECT_FALSE(req.has_param("x"));
  EXPECT_EQ(req.get_header_value("version"), "1810");
  EXPECT_EQ(req.get_header_value("appId"), build_settings::kAppIdDefault);
  EXPECT_EQ(req.get_header_value("busiType"), build_settings::kBusiTypeDefault);
  EXPECT_EQ(req.get_header_value("sign").size(), 32u);

  EXPECT_EQ(res("skinex.zip"), ex_zip_);
  EXPECT_EQ(res("skinun.zip"), un_zip_);
  // The install package is unpacked last: its logo wins.
  EXPECT_EQ(res("logo.ico"), "LOGO-UN");
  const std::wstring copy = recorded_logo();
  ASSERT_EQ(copy.size(), 9u);  // five characters and ".ico"
  EXPECT_EQ(res(sh::wide_to_ansi(copy)), "LOGO-UN");

  // The shortcut takes its name from shortcutName, goes to the common desktop, and points its icon
  // at the recorded logo copy. The same name is stored in channelconfig.cfg.
  const std::string link = root_.read("common_desktop/渠道加速器.desktop");
  EXPECT_NE(link.find("Name=渠道加速器"), std::string::npos);
  EXPECT_NE(link.find("Icon=" + (root_.path() / "app/res" / sh::wide_to_ansi(copy)).string()), std::string::npos);
  EXPECT_NE(link.find("divedezavaduded.exe"), std::string::npos);
  EXPECT_EQ(ini::read_string(root_.wide("app/channelconfig.cfg"), L"shortcut", L"name", L"", 256), L"渠道加速器");
  EXPECT_TRUE(log.contains("LoadSkin recv["));
}

// The stored packages match the answer's digests, one given in upper case and one in lower case,
// so neither is downloaded. Because nothing is unpacked, no logo.ico appears and no copy is
// recorded.
TEST_F(SkinManagerTest, CurrentPackagesAreNotFetchedAgainWhateverTheDigestCase) {
  root_.write("app/res/skinex.zip", ex_zip_);
  root_.write("app/res/skinun.zip", un_zip_);
  set_answer(answer("/pkg/skinex.zip", sh::to_upper(md5_lower(ex_zip_)), "/pkg/skinun.zip", md5_lower(un_zip_)));
  SkinManager skin(environment());
  skin.SetChannelData(request_json(), kDisplayName);
  EXPECT_TRUE(skin.LoadSkin());
  // Configuration requests do not count here, so zero means no package was downloaded.
  EXPECT_EQ(package_requests(), 0u);
  EXPECT_FALSE(has("app/res/logo.ico"));  // the logo is not taken again
  EXPECT_EQ(recorded_logo(), L"");

  // An empty expected digest fetches on every start.
  set_answer(answer("/pkg/skinex.zip", "", "", ""));
  SkinManager again(environment());
  again.SetChannelData(request_json(), kDisplayName);
  EXPECT_TRUE(again.LoadSkin());
  EXPECT_EQ(package_requests(), 1u);
  EXPECT_EQ(res("logo.ico"), "LOGO-EX");
}

// In every case the stored packages and both logo files are removed. ParseData returns true only
// for a well-formed success answer, and here that answer offers no URLs. success must be a JSON
// boolean, so "true" as text fails. The downloads afterwards return true without making any
// request.
TEST_F(SkinManagerTest, AnswersWithoutPackagesRemoveStoredBranding) {
  test_support::LogCapture log;
  struct Case {
    const char* name;
    std::string body;
    bool has_data;
    const char* logged;
  } cases[] = {
      {"not JSON", "<html>maintenance</html>", false, "parse data failed"},
      {"success false", R"({"success":false,"retData":{"updateBagPath":"http://x/a.zip"}})", false, "ret failed"},
      {"success missing", R"({"retData":{"updateBagPath":"http://x/a.zip"}})", false, "ret failed"},
      {"success as text", R"({"success":"true","retData":{}})", false, "ret failed"},
      {"retData null", R"({"success":true,"retData":null})", false, nullptr},
      {"retData missing", R"({"success":true})", false, nullptr},
      {"empty URLs", answer("", "x", "", "y"), true, nullptr},
  };
  for (const Case& c : cases) {
    // The files are laid again on each pass because the previous case removed them.
    store_previous_branding();
    SkinManager skin(environment());
    skin.SetChannelData(request_json(), kDisplayName);
    EXPECT_EQ(skin.ParseData(c.body), c.has_data) << c.name;
    for (const char* file : {"skinex.zip", "skinun.zip", "logo.ico", "abcde.ico"})
      EXPECT_FALSE(has(std::string("app/res/") + file)) << c.name << " " << file;
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged)) << c.name;
    }
    // The two downloads then have nothing to do.
    EXPECT_TRUE(skin.DownloadUpdateSkin());
    EXPECT_TRUE(skin.DownloadInstallSkin());
  }
  EXPECT_EQ(package_requests(), 0u);
}

// A retData member of the wrong type, or retData that is not an object, makes LoadSkin fail and
// leaves the stored package and logo copy in place. This differs from the answers above, which
// remove them.
TEST_F(SkinManagerTest, MemberOfTheWrongTypeEndsTheExchangeWithoutChanges) {
  for (const char* body : {R"({"success":true,"retData":{"updateBagPath":{"u":1},"installUninstallBagPath":""}})",
                           R"({"success":true,"retData":{"updateBagPath":"","shortcutName":["a"]}})",
                           R"({"success":true,"retData":"packages"})"}) {
    store_previous_branding();
    set_answer(body);
    SkinManager skin(environment());
    skin.SetChannelData(request_json(), kDisplayName);
    EXPECT_FALSE(skin.LoadSkin()) << body;
    EXPECT_EQ(res("skinex.zip"), "old-ex") << body;
    EXPECT_EQ(res("abcde.ico"), "old-logo") << body;
  }
  EXPECT_EQ(package_requests(), 0u);
}

// An empty response body is handled differently from a body that is not JSON: LoadSkin succeeds
// and the stored packages, logo and recorded copy all stay.
TEST_F(SkinManagerTest, NoAnswerChangesNothing) {
  store_previous_branding();
  set_answer("");
  SkinManager skin(environment());
  skin.SetChannelData(request_json(), kDisplayName);
  EXPECT_TRUE(skin.LoadSkin());
  EXPECT_EQ(res("skinex.zip"), "old-ex");
  EXPECT_EQ(res("logo.ico"), "old-logo");
  EXPECT_EQ(recorded_logo(), L"abcde.ico");
}

// Each error answer makes both downloads fail and leaves the packages, logo and recorded copy as
// they were. The XML and HTML error bodies are logged with their opening text.
TEST_F(SkinManagerTest, ErrorAnswersKeepTheStoredPackage) {
  test_support::LogCapture log;
  struct Case {
    const char* update;
    const char* install;
  } cases[] = {{"/pkg/nosuchkey", "/pkg/nosuchkey"}, {"/pkg/html", "/pkg/html"}, {"/pkg/empty", "/pkg/empty"},
               {"/pkg/missing-route", "/pkg/missing-route"}};
  for (const Case& c : cases) {
    store_previous_branding();
    set_answer(answer(c.update, "", c.install, ""));
    SkinManager skin(environment());
    skin.SetChannelData(request_json(), kDisplayName);
    // ParseData is given the answer directly, so the downloads run without LoadSkin.
    ASSERT_TRUE(skin.ParseData(answer(c.update, "", c.install, "")));
    EXPECT_FALSE(skin.DownloadUpdateSkin()) << c.update;
    EXPECT_FALSE(skin.DownloadInstallSkin()) << c.install;
    EXPECT_EQ(res("skinex.zip"), "old-ex") << c.update;
    EXPECT_EQ(res("skinun.zip"), "old-un") << c.install;
    EXPECT_EQ(res("logo.ico"), "old-logo");
    EXPECT_EQ(recorded_logo(), L"abcde.ico");
  }
  EXPECT_TRUE(log.contains("recv error[<?xml"));
  EXPECT_TRUE(log.contains("recv error[<html>"));
}

// A 200 answer with an unreadable zip still counts as a successful download and is stored as
// received. Unpacking then fails, both logo files are removed, and the failure is logged.
TEST_F(SkinManagerTest, UnreadablePackageRemovesTheLogosButStays) {
  test_support::LogCapture log;
  store_previous_branding();
  SkinManager skin(environment());
  skin.SetChannelData(request_json(), kDisplayName);
  ASSERT_TRUE(skin.ParseData(answer("/pkg/corrupt", "", "", "")));
  EXPECT_TRUE(skin.DownloadUpdateSkin());
  EXPECT_EQ(res("skinex.zip"), std::string("PK\x03\x04", 4) + "not really a zip");
  EXPECT_FALSE(has("app/res/logo.ico"));
  EXPECT_FALSE(has("app/res/abcde.ico"));
  EXPECT_TRUE(log.contains("unzip logo error"));
}

// ExtractLogo writes the logo under a new copy name, deletes the previous copy and records the new
// name. logo_path, and GetSkinLogoPath with it, is the res folder plus that name.
TEST_F(SkinManagerTest, EveryUnpackingGivesTheLogoANewCopy) {
  root_.write("app/res/abcde.ico", "older copy");
  ini::write_string(root_.wide("app/config/config.ini"), L"skin", L"logo", L"abcde.ico");
  root_.write("app/res/skinex.zip", ex_zip_);
  SkinManager skin(environment());
  skin.SetChannelData(request_json(), kDisplayName);
  EXPECT_TRUE(skin.ExtractLogo(root_.wide("app/res/skinex.zip")));
  const std::wstring copy = recorded_logo();
  EXPECT_NE(copy, L"abcde.ico");
  EXPECT_FALSE(has("app/res/abcde.ico"));
  EXPECT_EQ(res(sh::wide_to_ansi(copy)), "LOGO-EX");
  EXPECT_EQ(skin.logo_path(), root_.wide("app/res/") + copy);
  EXPECT_EQ(skin.GetSkinLogoPath(), skin.logo_path());
  // A missing package is not an error and changes nothing.
  EXPECT_TRUE(skin.ExtractLogo(root_.wide("app/res/none.zip")));
  EXPECT_EQ(recorded_logo(), copy);
}

// A recorded name that leads out of the res folder is treated as no logo: GetSkinLogoPath is empty
// and RemoveLogo leaves the outside file alone.
TEST_F(SkinManagerTest, RecordedLogoOutsideTheResourceFolderIsIgnored) {
  root_.write("keep.ico", "not ours");
  ini::write_string(root_.wide("app/config/config.ini"), L"skin", L"logo", L"../../keep.ico");
  SkinManager skin(environment());
  skin.SetChannelData(request_json(), kDisplayName);
  EXPECT_EQ(skin.GetSkinLogoPath(), L"");
  skin.RemoveLogo();
  EXPECT_EQ(root_.read("keep.ico"), "not ours");
}

// The third-party busi type, matched regardless of case, keeps its channel configuration in
// app/resources; all other types use app/channelconfig.cfg. A stored name of 300 characters is
// read as its first 255. The res folder exists by the time SetChannelData returns.
TEST_F(SkinManagerTest, ChannelConfigurationLocationAndNameLimit) {
  const std::wstring long_name(300, L'名');
  root_.write("app/channelconfig.cfg", "[shortcut]\nname=" + sh::wide_to_utf8(long_name) + "\n");
  root_.write("app/resources/channelconfig.cfg", "[shortcut]\nname=Third\n");
  struct Case {
    std::string busi_type;
    std::wstring file;
    std::wstring name;
  } cases[] = {
      {"vora_busi_desktop01", root_.wide("app/channelconfig.cfg"), long_name.substr(0, 255)},
      {build_settings::kBusiTypeThird, root_.wide("app/resources/channelconfig.cfg"), L"Third"},
      {sh::to_upper(build_settings::kBusiTypeThird), root_.wide("app/resources/channelconfig.cfg"), L"Third"},
      {build_settings::kBusiTypeNetbar, root_.wide("app/channelconfig.cfg"), long_name.substr(0, 255)},
  };
  for (const Case& c : cases) {
    SkinManager skin(environment());
    skin.SetChannelData(request_json("0", c.busi_type), kDisplayName);
    EXPECT_EQ(skin.channel_config_file(), c.file) << c.busi_type;
    EXPECT_EQ(skin.configured_shortcut_name(), c.name) << c.busi_type;
    EXPECT_TRUE(fs::is_directory(root_.path() / "app/res"));
  }
  // The third identity's channel records its shortcut name in its own file.
  SkinManager third(environment());
  third.SetChannelData(request_json("0", build_settings::kBusiTypeThird), kDisplayName);
  // With no answer loaded, CreateChannelShortcut records the display name in the third-party file
  // and lays a shortcut under that name.
  third.CreateChannelShortcut();
  EXPECT_EQ(ini::read_string(root_.wide("app/resources/channelconfig.cfg"), L"shortcut", L"name", L"", 256),
            kDisplayName);
  // A 512-character buffer reads the whole 300-character name, showing that the main file was left
  // unchanged.
  EXPECT_EQ(ini::read_string(root_.wide("app/channelconfig.cfg"), L"shortcut", L"name", L"", 512), long_name);
  // Without a recorded logo copy the shortcut has no icon of its own.
  const std::string link = root_.read("common_desktop/" + sh::wide_to_utf8(kDisplayName) + ".desktop");
  ASSERT_FALSE(link.empty());
  EXPECT_EQ(link.find("Icon="), std::string::npos);
}

// The shortcut's file name is kept within 255 bytes even though the name takes 765 bytes.
TEST_F(SkinManagerTest, LongShortcutNamesStillGiveAShortcut) {
  const std::wstring long_name(255, L'名');  // 765 bytes of UTF-8
  root_.write("app/channelconfig.cfg", "[shortcut]\nname=" + sh::wide_to_utf8(long_name) + "\n");
  set_answer(answer("", "", "", "", sh::wide_to_utf8(long_name)));
  SkinManager skin(environment());
  skin.SetChannelData(request_json(), kDisplayName);
  skin.LoadSkin();
  skin.CreateChannelShortcut();
  std::vector<fs::path> links;
  // Exactly one shortcut must be laid for the long name.
  for (const auto& e : fs::directory_iterator(root_.path() / "common_desktop")) links.push_back(e.path());
  ASSERT_EQ(links.size(), 1u);
  EXPECT_LE(links[0].filename().string().size(), 255u);
  // A second start removes and lays the same file again.
  SkinManager again(environment());
  again.SetChannelData(request_json(), kDisplayName);
  again.LoadSkin();
  again.CreateChannelShortcut();
  std::size_t count = 0;
  // The second start lays the shortcut again without leaving a second file beside the first.
  for (const auto& e : fs::directory_iterator(root_.path() / "common_desktop")) count += e.is_regular_file();
  EXPECT_EQ(count, 1u);
}

// With product_type "1", neither branding setting touches shortcuts, the channel configuration or
// icon files, and the answer's "Fresh" name is never used.
TEST_F(SkinManagerTest, ProductTypeOneTouchesNothing) {
  const std::string display = sh::wide_to_utf8(kDisplayName);
  root_.write("user_desktop/" + display + ".desktop", "user");
  root_.write("common_desktop/" + display + ".desktop", "common");
  root_.write("app/channelconfig.cfg", "[shortcut]\nname=Old\n");
  root_.write("common_desktop/Old.desktop", "old");
  root_.write("app/res/logo.ico", "LOGO");
  set_answer(answer("", "", "", "", "Fresh"));
  for (const char* branding : {"0", "1"}) {
    RunBrandingStep(request_json("1"), kDisplayName, branding, environment());
    EXPECT_EQ(root_.read("user_desktop/" + display + ".desktop"), "user");
    EXPECT_EQ(root_.read("common_desktop/" + display + ".desktop"), "common");
    EXPECT_EQ(root_.read("common_desktop/Old.desktop"), "old");
    EXPECT_FALSE(has("common_desktop/Fresh.desktop"));
    EXPECT_EQ(root_.read("app/channelconfig.cfg"), "[shortcut]\nname=Old\n");
    EXPECT_FALSE(has("app/res/" + display + ".ico"));
  }
}

// Without channel branding the service is not asked. The user desktop's copy is removed, the
// common desktop's stale file is rewritten as a desktop entry, and logo.ico is copied to an icon
// named after the display name.
TEST_F(SkinManagerTest, LocalShortcutUnderTheDisplayName) {
  const std::string display = sh::wide_to_utf8(kDisplayName);
  root_.write("app/res/logo.ico", "LOGO-1");
  root_.write("user_desktop/" + display + ".desktop", "a user's copy");
  root_.write("common_desktop/" + display + ".desktop", "stale");
  RunBrandingStep(request_json(), kDisplayName, "0", environment());
  EXPECT_FALSE(has("user_desktop/" + display + ".desktop"));
  const std::string link = root_.read("common_desktop/" + display + ".desktop");
  EXPECT_NE(link.find("[Desktop Entry]"), std::string::npos);
  EXPECT_NE(link.find("Icon=" + (root_.path() / "app/res" / (display + ".ico")).string()), std::string::npos);
  EXPECT_EQ(res(display + ".ico"), "LOGO-1");
  EXPECT_EQ(config_requests_.size(), 0u);  // no service request without channel branding

  // The icon file is not replaced once it exists.
  root_.write("app/res/logo.ico", "LOGO-2");
  RunBrandingStep(request_json(), kDisplayName, "0", environment());
  EXPECT_EQ(res(display + ".ico"), "LOGO-1");
  EXPECT_TRUE(has("common_desktop/" + display + ".desktop"));
}

// A shortcut under the configured channel name is removed from both desktops, while the name
// itself stays in channelconfig.cfg.
TEST_F(SkinManagerTest, LocalShortcutRemovesTheConfiguredName) {
  const std::string display = sh::wide_to_utf8(kDisplayName);
  root_.write("app/channelconfig.cfg", "[shortcut]\nname=Channel A\n");
  root_.write("user_desktop/Channel A.desktop", "a");
  root_.write("common_desktop/Channel A.desktop", "a");
  RunBrandingStep(request_json(), kDisplayName, "0", environment());
  EXPECT_FALSE(has("user_desktop/Channel A.desktop"));
  EXPECT_FALSE(has("common_desktop/Channel A.desktop"));
  EXPECT_TRUE(has("common_desktop/" + display + ".desktop"));
  EXPECT_EQ(ini::read_string(root_.wide("app/channelconfig.cfg"), L"shortcut", L"name", L"", 256), L"Channel A");
}

// "New/Name" is stored as given, but its shortcut file is named "New_Name". The old name's
// shortcut and the user desktop's "New_Name" copy are removed. The nested "New/Name.desktop" file
// is left alone, and the [channel] section survives the rewrite of [shortcut].
TEST_F(SkinManagerTest, ChannelShortcutFollowsANameChange) {
  root_.write("app/channelconfig.cfg", "[channel]\nfrom=chan\n[shortcut]\nname=Old Name\n");
  root_.write("common_desktop/Old Name.desktop", "old");
  root_.write("user_desktop/New/Name.desktop", "never touched: not a name's file");
  root_.write("user_desktop/New_Name.desktop", "user copy");
  set_answer(answer("", "", "", "", "New/Name"));
  RunBrandingStep(request_json(), kDisplayName, "1", environment());
  EXPECT_FALSE(has("common_desktop/Old Name.desktop"));
  EXPECT_FALSE(has("user_desktop/New_Name.desktop"));
  EXPECT_TRUE(has("user_desktop/New/Name.desktop"));
  EXPECT_TRUE(has("common_desktop/New_Name.desktop"));
  EXPECT_EQ(ini::read_string(root_.wide("app/channelconfig.cfg"), L"shortcut", L"name", L"", 256), L"New/Name");
  EXPECT_EQ(ini::read_string(root_.wide("app/channelconfig.cfg"), L"channel", L"from", L"", 64), L"chan");
}

// A request that is not a JSON object, whether malformed or an array, stops both branding modes
// before any service request, removal or shortcut.
TEST_F(SkinManagerTest, RequestThatIsNotJsonLeavesEverythingAlone) {
  store_previous_branding();
  root_.write("app/res/logo.ico", "LOGO");
  set_answer(answer("", "", "", ""));  // would remove the packages if it were asked
  for (const char* branding : {"0", "1"}) {
    RunBrandingStep("{not json", kDisplayName, branding, environment());
    RunBrandingStep("[1, 2]", kDisplayName, branding, environment());
  }
  EXPECT_EQ(config_requests_.size(), 0u);
  EXPECT_EQ(res("skinex.zip"), "old-ex");
  EXPECT_EQ(res("abcde.ico"), "old-logo");
  EXPECT_TRUE(fs::is_empty(root_.path() / "common_desktop"));
  // The folder-based operations still work on the launcher's own folder.
  SkinManager skin(environment());
  skin.SetChannelData("{not json", kDisplayName);
  // Even with an unparsable request, resource_dir comes from the launcher folder, and
  // RemoveSkinPackages acts on it.
  EXPECT_EQ(skin.resource_dir(), root_.wide("app/res"));
  skin.RemoveSkinPackages();
  EXPECT_FALSE(has("app/res/skinex.zip"));
}

// The menu entry as `make install` writes it (the real template), starting `launcher`.
std::string installed_menu_entry(const fs::path& launcher) {
  std::string entry = test_support::read_file(test_support::source_dir() / "cmake/vora-launcher.desktop.in");
  // Every occurrence of each placeholder is replaced by its value.
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"@VORA_LAUNCHER_PATH@", launcher.string()},
                                    {"@VORA_PRODUCT_NAME@", "Vora"}})
    for (std::size_t at; (at = entry.find(name)) != std::string::npos;) entry.replace(at, name.size(), value);
  EXPECT_NE(entry.find("Exec="), std::string::npos) << entry;
  return entry;
}

// An installed menu entry whose Exec reaches this launcher through a symlink suppresses desktop
// shortcuts in both modes: shortcuts laid by earlier starts are removed and none is laid.
TEST_F(SkinManagerTest, TheInstalledMenuEntryIsTheOnlyOneForThisLauncher) {
  const std::string display = sh::wide_to_utf8(kDisplayName);
  const std::string file = std::string("menu_system/") + sh::wide_to_utf8(kInstalledMenuEntry);
  root_.write("app/channelconfig.cfg", "[shortcut]\nname=Channel A\n");
  SkinEnvironment e = environment();
  e.menu_dirs = {root_.wide("menu_user"), root_.wide("menu_system")};
  // Through a link, as bin/vora-launcher points at the launcher.
  fs::create_symlink(root_.path() / "app/divedezavaduded.exe", root_.path() / "vora-launcher");
  root_.write(file, installed_menu_entry(root_.path() / "vora-launcher"));
  for (const char* branding : {"0", "1"}) {
    SCOPED_TRACE(branding);
    // Shortcuts an earlier start laid, before the installation.
    root_.write("common_desktop/" + display + ".desktop", "laid by an earlier start");
    root_.write("common_desktop/Channel A.desktop", "laid by an earlier start");
    RunBrandingStep(request_json(), kDisplayName, branding, e);
    EXPECT_TRUE(fs::is_empty(root_.path() / "common_desktop"));
  }
  // The channel step still records the name it would have used.
  EXPECT_EQ(ini::read_string(root_.wide("app/channelconfig.cfg"), L"shortcut", L"name", L"", 256), kDisplayName);

  // An entry of the same name that the menus show first, for another
  // installation, hides ours: the launcher lays its own shortcut again.
  root_.write(std::string("menu_user/") + sh::wide_to_utf8(kInstalledMenuEntry),
              installed_menu_entry(root_.path() / "elsewhere/divedezavaduded.exe"));
  RunBrandingStep(request_json(), kDisplayName, "0", e);
  EXPECT_TRUE(has("common_desktop/" + display + ".desktop"));
}

// The common desktop points at a folder that does not exist yet; it is created, and Exec holds the
// executable's path in double quotes.
TEST_F(SkinManagerTest, TheUsersOwnMenuFolderIsCreatedForTheShortcut) {
  SkinEnvironment e = environment();
  e.common_desktop = root_.wide("home/.local/share/applications");
  RunBrandingStep(request_json(), kDisplayName, "0", e);
  const std::string link =
      root_.read("home/.local/share/applications/" + sh::wide_to_utf8(kDisplayName) + ".desktop");
  EXPECT_NE(link.find("Exec=\"" + (root_.path() / "app/divedezavaduded.exe").string() + "\""), std::string::npos)
      << link;
}
