/*
 * Tests CoreWrapper, which builds the startup JSON for the engine and sets up the install's
 * folders and URL-handler file in Init. ParseCmd and GetRelaunchArgs carry update fields from one
 * launcher copy to the next in a relaunch token, and GetInstalledArgs passes on the installed list
 * URL. Further tests cover reading the channel name, the branding request, the date-based launch
 * proof and LaunchSelf. Tokens are JSON lines encrypted under kLaunchKey and hex-encoded; the
 * helpers here build them the same way and decrypt what CoreWrapper writes. The Controller fixture
 * points the XDG data and config folders into a temporary directory and restores them afterwards.
 */
#include "vora_launcher/core_wrapper.h"

#include <json/json.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace sh = kx_common::string_helper;
using test_support::TempDir;

// Returns a null value on parse failure and fails the calling test, printing the text.
Json::Value parse(const std::string& text) {
  Json::Value doc;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &doc, &errors)) << text;
  return doc;
}

// A token as the launcher's peers write it: compact JSON text, one line and
// a line feed, RC4 under the launch key, upper-case hex.
std::wstring token_of(const std::string& json_line, const std::string& key = build_settings::kLaunchKey) {
  // Wide output, since ParseCmd takes wide arguments.
  return sh::ansi_to_wide(sh::encrypt_to_hex(json_line, key));
}

// A controller in a temporary install directory, with the user's data and
// configuration folders moved into it too.
class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records each variable's earlier value, or that it was unset, so TearDown can restore or
    // unset it exactly.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    // Only the install directory is made here; the checks after Init expect it to create res,
    // config and vora_cef.
    fs::create_directories(install_);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  std::wstring install() const { return test_support::to_wide(install_); }

  // Spaces and non-ASCII characters in both names make every path go through the wide and narrow
  // conversions.
  TempDir dir_{"controller ü"};
  fs::path install_ = dir_.path() / "install dir 安装";
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Controller, StartupDocumentConfiguresTheEngine) {
  CoreWrapper core;
  Json::Value doc = parse(core.BuildStartupDocument());
  EXPECT_EQ(doc["version"], 1810);
  EXPECT_EQ(doc["product_id"], 3);
  EXPECT_EQ(doc["channel_id"], 3);
  EXPECT_EQ(doc["product_type"], "0");
  EXPECT_EQ(doc["app_id"], build_settings::kAppIdDefault);
  EXPECT_EQ(doc["busi_type"], build_settings::kBusiTypeDefault);
  EXPECT_EQ(doc["base_channel"], "runvanevora");
  EXPECT_EQ(doc["vrlauncer_exe"], "divedezavaduded.exe");
  EXPECT_EQ(doc["third_party_path"], (dir_.path() / "data" / "vora_cef").string());
  // A fresh controller's document has no retry_times member.
  EXPECT_FALSE(doc.isMember("retry_times"));

  // Init takes the install directory and the argument list; the program path alone gives a normal
  // start.
  ASSERT_TRUE(core.Init(install(), {install() + L"/divedezavaduded.exe"}));
  EXPECT_EQ(core.launch_state(), LaunchState::Normal);
  EXPECT_EQ(core.version(), 1810);
  EXPECT_EQ(core.retry_index(), 0);
  EXPECT_TRUE(fs::is_directory(install_ / "res"));
  EXPECT_TRUE(fs::is_directory(install_ / "config"));
  // The third-party folder follows XDG_DATA_HOME, which SetUp moved into the temporary directory.
  EXPECT_TRUE(fs::is_directory(dir_.path() / "data" / "vora_cef"));
  // The URL handler names the shipped file name in the install directory.
  const std::string handler = dir_.read("data/applications/voralauncher-url-handler.desktop");
  // The Exec line quotes the full program path and passes %u for the URL.
  EXPECT_NE(handler.find("Exec=\"" + (install_ / "divedezavaduded.exe").string() + "\" %u"), std::string::npos)
      << handler;
}

TEST_F(Controller, RelaunchTokenRoundTripsThroughParseCmd) {
  // The first controller takes its update fields from a token, as an updater
  // copy would; its own token must carry them to the next one unchanged.
  Json::Value fields(Json::objectValue);
  fields["xml_url"] = "";
  fields["update_content"] = "新版本：修复问题 — ünïcode\n第二行";
  fields["is_gray_update"] = 1;
  fields["update_type"] = 3;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  CoreWrapper first;
  // The JSON line ends in a line feed, as the token format needs.
  first.ParseCmd({token_of(Json::writeString(writer, fields) + "\n")});
  ASSERT_EQ(first.launch_state(), LaunchState::Relaunched);

  const std::wstring token = first.GetRelaunchArgs();
  const std::string hex = sh::wide_to_ansi(token);
  const std::string json = sh::decrypt_from_hex(hex, build_settings::kLaunchKey);
  // Two upper-case hex digits per byte of JSON.
  EXPECT_EQ(hex.size(), 2 * json.size());
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(json.find('\n'), json.size() - 1) << "one line and a line feed";

  CoreWrapper second;
  // Only the first argument is read; the second is ignored.
  second.ParseCmd({token, L"ignored second argument"});
  EXPECT_EQ(second.launch_state(), LaunchState::Relaunched);
  EXPECT_EQ(second.update_list_url(), "");
  EXPECT_EQ(second.GetUpdateText(), fields["update_content"].asString());
  EXPECT_EQ(second.gray_update(), 1);
  EXPECT_EQ(second.update_type(), 3);

  // A URL containing ? and & must survive two rounds of token encoding.
  fields["xml_url"] = "http://127.0.0.1:18790/list.xml?a=1&b=2";
  CoreWrapper third;
  third.ParseCmd({token_of(Json::writeString(writer, fields) + "\n")});
  CoreWrapper fourth;
  fourth.ParseCmd({third.GetRelaunchArgs()});
  EXPECT_EQ(fourth.update_list_url(), "http://127.0.0.1:18790/list.xml?a=1&b=2");
}

TEST_F(Controller, LongReleaseNotesAreCutSoThatTheTokenFitsOneArgument) {
  // One argument holds 128 KiB with its terminator; the token is twice the
  // JSON's bytes. Notes of 3-byte characters, and of control characters that
  // the JSON writes as 6-byte escapes, both well past the limit.
  constexpr std::size_t kLimit = 128 * 1024 - 1;
  std::string wide_notes;
  // 40000 × 3 bytes = 120000 bytes of UTF-8, so about 240000 hex digits if kept whole.
  for (int i = 0; i < 40000; ++i) wide_notes += "新";
  // The \x01 notes become 6-byte escapes, 240000 JSON bytes; the short notes must come through
  // whole.
  for (const std::string& notes : {wide_notes, std::string(40000, '\x01'), std::string("short notes")}) {
    Json::Value fields(Json::objectValue);
    fields["xml_url"] = "http://127.0.0.1:18790/list.xml";
    fields["update_content"] = notes;
    fields["is_gray_update"] = 0;
    fields["update_type"] = 1;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    CoreWrapper first;
    first.ParseCmd({token_of(Json::writeString(writer, fields) + "\n")});
    ASSERT_EQ(first.GetUpdateText(), notes);

    const std::wstring token = first.GetRelaunchArgs();
    EXPECT_LE(token.size(), kLimit);
    CoreWrapper second;
    second.ParseCmd({token});
    ASSERT_EQ(second.launch_state(), LaunchState::Relaunched);
    const std::string kept = second.GetUpdateText();
    // The kept text is a prefix of the notes and ends on a whole UTF-8 character, since utf8_head
    // leaves it unchanged.
    EXPECT_EQ(notes.compare(0, kept.size(), kept), 0) << "a head of the notes";
    EXPECT_EQ(sh::utf8_head(kept, kept.size()), kept);
    if (notes.size() < 100) {
      EXPECT_EQ(kept, notes);
    } else {
      // Most of the room is used: the token is within a few escapes of the limit.
      EXPECT_GT(token.size(), kLimit - 64);
    }
    // Cutting the notes leaves the other fields intact.
    EXPECT_EQ(second.update_list_url(), "http://127.0.0.1:18790/list.xml");
  }
}

TEST_F(Controller, TheUpdatedLauncherKnowsWhichListWasJustInstalled) {
  CoreWrapper copy;
  // A token as an updater writes it: the launcher is relaunched, but nothing is installed yet.
  copy.ParseCmd({token_of(R"({"is_gray_update":0,"update_content":"x","update_type":3,"xml_url":"u"})" "\n")});
  ASSERT_EQ(copy.launch_state(), LaunchState::Relaunched);
  EXPECT_TRUE(copy.installed_list_url().empty());

  CoreWrapper next;
  // The installed token gives a normal start that still knows which list was installed.
  next.ParseCmd({copy.GetInstalledArgs()});
  EXPECT_EQ(next.launch_state(), LaunchState::Normal) << "it checks for updates as on any start";
  EXPECT_EQ(next.installed_list_url(), "u");
}

TEST_F(Controller, AnythingButAValidTokenIsANormalStart) {
  const std::string good = R"({"is_gray_update":1,"update_content":"x","update_type":3,"xml_url":"u"})" "\n";
  const std::wstring good_token = token_of(good);
  struct Case {
    const char* what;
    std::vector<std::wstring> args;
  };
  // Each case breaks a different step: the key, the hex length, truncation, JSON parsing, the
  // value's type, hex case, or the argument's position.
  const Case cases[] = {
      {"no arguments", {}},
      {"own path", {L"/opt/app dir/divedezavaduded.exe"}},
      {"another key", {token_of(good, "111111")}},
      {"odd length", {good_token.substr(0, good_token.size() - 1)}},
      {"cut in the middle", {good_token.substr(0, good_token.size() / 2)}},
      {"not json", {token_of("hello world\n")}},
      {"json but no object", {token_of("[1,2,3]\n")}},
      {"a number", {token_of("5\n")}},
      {"lower-case hex of garbage", {L"deadbeef"}},
      {"token in the second argument", {L"divedezavaduded.exe", good_token}},
  };
  for (const auto& c : cases) {
    CoreWrapper core;
    core.ParseCmd(c.args);
    EXPECT_EQ(core.launch_state(), LaunchState::Normal) << c.what;
    EXPECT_EQ(core.update_type(), 0) << c.what;
    EXPECT_EQ(core.update_list_url(), "") << c.what;
    EXPECT_EQ(core.GetUpdateText(), "") << c.what;
  }
  // Members of the wrong type read as absent ones; the token still counts.
  CoreWrapper core;
  // Wrong-typed members read as defaults, but the token itself still marks the start as
  // relaunched.
  core.ParseCmd({token_of(R"({"update_type":"3","xml_url":5,"is_gray_update":[1]})" "\n")});
  EXPECT_EQ(core.launch_state(), LaunchState::Relaunched);
  EXPECT_EQ(core.update_type(), 0);
  EXPECT_EQ(core.update_list_url(), "");
  EXPECT_EQ(core.gray_update(), 0);
}

TEST_F(Controller, ChannelNameAndBrandingRequest) {
  CoreWrapper core;
  ASSERT_TRUE(core.Init(install(), {}));
  // With no channel file, the built-in default name is returned.
  EXPECT_EQ(core.ReadChannelName(), "runvanevora") << "no channel file";

  const std::string seventy(70, 'c');
  dir_.write("install dir 安装/channelconfig.cfg", "[channel]\nfrom=" + seventy + "\n[shortcut]\nname=x\n");
  // Names longer than 63 bytes are cut to 63.
  EXPECT_EQ(core.ReadChannelName(), seventy.substr(0, 63));
  dir_.write("install dir 安装/channelconfig.cfg", "[Channel]\nFrom=渠道一\n");
  // Section and key match regardless of case.
  EXPECT_EQ(core.ReadChannelName(), "渠道一");

  Json::Value request = parse(core.BuildBrandingRequest());
  EXPECT_EQ(request["version"], 1810);
  EXPECT_EQ(request["channel_name"], "渠道一");
  EXPECT_EQ(request["busi_type"], build_settings::kBusiTypeDefault);
  EXPECT_EQ(request["req_channel"], 3);
  EXPECT_EQ(request["app_id"], build_settings::kAppIdDefault);
  EXPECT_EQ(request["product_type"], "0");
}

// mktime reads the fields as local time; tm_isdst = -1 lets the library decide daylight saving.
std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

TEST(StartData, CarriesTheProofOfTheLocalDate) {
  // Numbers without leading zeros: 2024, 3, 5.
  const std::time_t morning = local_time(2024, 3, 5, 0, 0, 1);
  const std::time_t evening = local_time(2024, 3, 5, 23, 59, 59);
  const std::time_t next_day = local_time(2024, 3, 6, 0, 0, 0);
  // The proof is the MD5 hex of the proof word followed by _2024_3_5: year, month and day without
  // leading zeros.
  const std::string expected = kx_common::md5_string_hex(std::string(build_settings::kProofWord) + "_2024_3_5");
  EXPECT_EQ(CoreWrapper::LaunchProof(morning), expected);
  EXPECT_EQ(CoreWrapper::LaunchProof(evening), expected);
  // Any second of one local day gives the same proof; the next midnight changes it.
  EXPECT_NE(CoreWrapper::LaunchProof(next_day), expected);
  EXPECT_EQ(CoreWrapper::LaunchProof(next_day),
            kx_common::md5_string_hex(std::string(build_settings::kProofWord) + "_2024_3_6"));

  const std::wstring command_line = CoreWrapper::BuildStartData(evening);
  ASSERT_EQ(command_line.rfind(L"--data=", 0), 0u);
  // Skips the 7 characters of "--data=" to reach the hex.
  const std::string hex = sh::wide_to_ansi(command_line.substr(7));
  const std::string json = sh::decrypt_from_hex(hex, build_settings::kLaunchKey);
  EXPECT_EQ(hex.size(), 2 * json.size());
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // Compact JSON with keys in alphabetical order and a trailing line feed.
  EXPECT_EQ(json, "{\"base_channel\":\"runvanevora\",\"flag\":\"" + expected + "\",\"version\":1810}\n");
}

}  // namespace

namespace {

TEST_F(Controller, LaunchSelfStartsTheShippedLauncherWithOnlyTheInstalledToken) {
  CoreWrapper core;
  ASSERT_TRUE(core.Init(install(), {}));
  // With no launcher file in the install directory, LaunchSelf fails.
  EXPECT_FALSE(core.LaunchSelf()) << "nothing to start yet";

  // A stand-in launcher that stays a while and records its arguments.
  dir_.write("install dir 安装/divedezavaduded.exe", "#!/bin/sh\necho \"$#\" > \"$(dirname \"$0\")/args.txt\"\nsleep 30\n");
  // owner_all gives the script execute permission.
  fs::permissions(install_ / "divedezavaduded.exe", fs::perms::owner_all);
  ASSERT_TRUE(core.LaunchSelf());
  // "0\n" means the launcher received no arguments, since this controller parsed no token.
  EXPECT_TRUE(test_support::wait_until([&] { return dir_.read("install dir 安装/args.txt") == "0\n"; },
                                       std::chrono::seconds(10)));
}

}  // namespace
