/*
 * Checks how ClientSettings and the request_helper functions turn a settings directory into base,
 * version, channel and analytics URLs and into signed header blocks. Each case builds a
 * LoadedSettings, which writes client.ini and a Base64 pin file into its own TempDir before
 * calling LoadFromDir, so no case sees another's files. The signature tests tie
 * compute_request_sign to an MD5 over channel, key and time stamp. The header tests then check how
 * BuildSignedHeaders, build_version_headers and build_token_headers wrap that signature in
 * CRLF-separated lines, with read_user_token supplying the token from an enciphered user record.
 */
#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>

#include "build_settings.h"
#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/settings/client_settings.h"
#include "kx_common/settings/request_headers.h"
#include "support/temp_dir.h"

using kx_common::ClientSettings;
using test_support::TempDir;
namespace rh = kx_common::request_helper;
namespace bs = build_settings;

namespace {

// A store loaded from a directory whose client.ini sets `launch_mode`
// (nullptr: no client.ini) and whose pin file carries `net_bar_code`.
struct LoadedSettings {
  // Every file is written before LoadFromDir runs, so the store reads them in its single load. A
  // null mode or an empty code leaves that file absent, so the defaults are tested too.
  LoadedSettings(const char* launch_mode, const std::string& flag,
                 const std::string& net_bar_code = std::string()) {
    if (launch_mode) dir.write("client.ini", std::string("[General]\nLaunchMode=") + launch_mode + "\n");
    if (!net_bar_code.empty()) {
      Json::Value pin;
      pin["netBarCode"] = net_bar_code;
      const std::string json = Json::writeString(Json::StreamWriterBuilder(), pin);
      // EVP_EncodeBlock writes 4 characters for each 3 input bytes, rounding up, plus a
      // terminating NUL. For example, 20 bytes of JSON need 4 * ((20 + 2) / 3) + 1 = 29 bytes.
      std::string encoded(4 * ((json.size() + 2) / 3) + 1, '\0');
      // EVP_EncodeBlock returns the count without the NUL, so this resize drops the terminator and
      // the padding from the string.
      encoded.resize(static_cast<std::size_t>(
          EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                          reinterpret_cast<const unsigned char*>(json.data()),
                          static_cast<int>(json.size()))));
      dir.write("pin.dat", encoded);
    }
    // The directory is passed as a wide path, the form ClientSettings::LoadFromDir takes here.
    settings.LoadFromDir(flag, dir.wide());
  }
  // dir is declared before settings, so it is built first and destroyed after the store that
  // loaded from it.
  TempDir dir;
  ClientSettings settings;
};

// The user record as the client stores it: {"userInfo": "<JSON text>"},
// written compactly, enciphered under the user-info key as hex.
std::string user_record(const std::string& outer_json) {
  // The caller passes the outer JSON already compact. The result is the hex text that goes after
  // "UserInfo=" in config.ini.
  return kx_common::string_helper::encrypt_to_hex(outer_json, bs::kUserInfoKey);
}

// This is true only when the build uses the key the known-answer signatures below were computed
// with. Other builds skip that test and rely on the key-independent checks.
const bool kDevelopmentSigningKey =
    std::string(bs::kSigningKey) == "k7m2q9x4b8n3v6c1z5h0j2w7r4t9y3p6";

}  // namespace

// In production mode, index 0 to 4 picks that entry of kProdBaseUrls, and any other index falls
// back to kProdDefaultBaseUrl, so 5, 7 and -1 all do. A flag of exactly "1" switches to the
// net-bar URLs, while "true" stays production.
TEST(Endpoints, BaseUrlByLaunchModeAndRetryIndex) {
  struct Case {
    const char* launch_mode;
    const char* flag;
    int index;
    std::string expected;
  } cases[] = {
      {"0", "0", 0, bs::kProdBaseUrls[0]},
      {"0", "0", 1, bs::kProdBaseUrls[1]},
      {"0", "0", 4, bs::kProdBaseUrls[4]},
      {"0", "0", 5, bs::kProdDefaultBaseUrl},
      {"0", "0", 7, bs::kProdDefaultBaseUrl},
      {"0", "0", -1, bs::kProdDefaultBaseUrl},
      {nullptr, "0", 3, bs::kProdBaseUrls[3]},
      {"3", "0", 2, bs::kProdBaseUrls[2]},  // unknown modes are production
      {"-1", "0", 0, bs::kProdBaseUrls[0]},
      {"1", "0", 0, bs::kTestBaseUrl1},
      {"1", "0", 9, bs::kTestBaseUrl1},  // the index only moves production
      {"2", "0", 3, bs::kTestBaseUrl2},
      {"0", "1", 2, bs::kNetbarBaseUrl},
      {"1", "1", 0, bs::kNetbarTestBaseUrl1},
      {"2", "1", 0, bs::kNetbarTestBaseUrl2},
      {"0", "true", 1, bs::kProdBaseUrls[1]},
  };
  for (const Case& c : cases) {
    LoadedSettings loaded(c.launch_mode, c.flag);
    // This label names the failing case, since the table rows have no names of their own.
    const std::string where = std::string("mode ") + (c.launch_mode ? c.launch_mode : "none") +
                              " flag " + c.flag + " index " + std::to_string(c.index);
    EXPECT_EQ(loaded.settings.GetBaseUrl(c.index), c.expected) << where;
    // The version path depends only on whether the flag is exactly "1", and is appended to
    // whatever base URL the index chose.
    EXPECT_EQ(loaded.settings.GetVersionUrl(c.index),
              c.expected + (std::string(c.flag) == "1" ? "netbar-api/version/upgrade"
                                                       : "kq-version/version/upgrade"))
        << where;
  }
  // The channel package URL takes no index, and in production it matches the base for index 0.
  LoadedSettings production("0", "0");
  EXPECT_EQ(production.settings.GetChannelPackageUrl(),
            std::string(bs::kProdBaseUrls[0]) + "kq-assist/channelPackageConf/getChannelPackageConf");
  LoadedSettings test_two("2", "0");
  EXPECT_EQ(test_two.settings.GetChannelPackageUrl(),
            std::string(bs::kTestBaseUrl2) + "kq-assist/channelPackageConf/getChannelPackageConf");
}

// The analytics URL follows its own ordering. Unknown mode "3" gets production base URLs but the
// test collector, while "-1" counts as production here too.
TEST(Endpoints, AnalyticsUrlByEnvironment) {
  const std::string test_url = std::string(bs::kAnalyticsBaseUrl) + "sa?project=default";
  const std::string production_url = std::string(bs::kAnalyticsBaseUrl) + "sa?project=production";
  struct Case {
    const char* launch_mode;
    const char* flag;
    std::string expected;
  } cases[] = {
      {"0", "0", production_url},
      {"1", "0", test_url},
      {"3", "0", test_url},  // production services, test collector
      {"-1", "0", production_url},
      {"0", "1", bs::kNetbarAnalyticsUrl},
      {"2", "1", test_url},  // the test check comes first
  };
  for (const Case& c : cases) {
    LoadedSettings loaded(c.launch_mode, c.flag);
    EXPECT_EQ(loaded.settings.GetAnalyticsUrl(), c.expected)
        << "mode " << c.launch_mode << " flag " << c.flag;
  }
}

TEST(RequestSign, SignatureOfAKnownTimeStamp) {
  // The values below hold only for the development key, so any other key skips the test rather
  // than failing it.
  if (!kDevelopmentSigningKey) GTEST_SKIP() << "the build overrides the signing key";
  // md5("3" + "k7m2q9x4b8n3v6c1z5h0j2w7r4t9y3p6" + "1700000000123"), i.e. of
  // "3k7m2q9x4b8n3v6c1z5h0j2w7r4t9y3p61700000000123" (printf '%s' ... | md5sum)
  EXPECT_EQ(rh::compute_request_sign(1700000000123, "3"), "3b692592e4351efd289e4fd71440bcfc");
  // Time stamp 0 is the single digit "0": md5("3k7m...y3p60").
  EXPECT_EQ(rh::compute_request_sign(0, "3"), "bf057c6a2d5ccbe787dbb04efdf62148");
}

// This test holds under any build key. It checks the format, that each input changes the digest,
// and that the digest is the lower-cased MD5 of the joined text.
TEST(RequestSign, SignatureCoversChannelAndTimeOnly) {
  const std::string sign = rh::compute_request_sign(1700000000123, "3");
  // The format is 32 lower-case hex digits, so an upper-case MD5 would fail here.
  EXPECT_TRUE(std::regex_match(sign, std::regex("[0-9a-f]{32}"))) << sign;
  EXPECT_NE(rh::compute_request_sign(1700000000124, "3"), sign);
  EXPECT_NE(rh::compute_request_sign(1700000000123, "4"), sign);
  // The channel and the digits are joined around the key with nothing between.
  EXPECT_EQ(rh::compute_request_sign(1700000000123, "3"),
            kx_common::string_helper::to_lower(kx_common::md5_string_hex(
                std::string("3") + bs::kSigningKey + "1700000000123")));
}

// The pin file gives the store a net-bar code, which only mode "1" uses. Modes "0", "" and "10"
// all fall back to the default app id and business type.
TEST(RequestSign, SignedBlockInEachHeaderMode) {
  LoadedSettings loaded("0", "0", "NB-77");
  const std::int64_t stamp = 1700000000123;
  const std::string sign = rh::compute_request_sign(stamp, "3");
  // Every mode ends with the same two lines, and the signature is always over channel "3",
  // whatever the mode.
  const std::string tail = "timeStamp:1700000000123\r\nsign:" + sign;
  const std::string default_block = std::string("reqChannel:3\r\nappId:") + bs::kAppIdDefault +
                                    "\r\nbusiType:" + bs::kBusiTypeDefault + "\r\n" + tail;
  struct Case {
    const char* mode;
    std::string expected;
  } cases[] = {
      {"0", default_block},
      {"", default_block},
      {"10", default_block},
      {"1", std::string("pingCode:NB-77\r\nreqChannel:3\r\nappId:") + bs::kAppIdNetbar +
                "\r\nbusiType:" + bs::kBusiTypeNetbar + "\r\n" + tail},
      {"2", std::string("reqChannel:3\r\nappId:") + bs::kAppIdThird + "\r\nbusiType:" +
                bs::kBusiTypeThird + "\r\n" + tail},
  };
  for (const Case& c : cases)
    EXPECT_EQ(loaded.settings.BuildSignedHeaders(c.mode, stamp), c.expected) << "mode '" << c.mode << "'";

  // Without a net-bar code the line stays, empty; a code with a line break
  // cannot add header lines.
  LoadedSettings no_code("0", "0");
  // The first 11 characters are "pingCode:" plus CRLF, so an absent code still yields the line,
  // with an empty value.
  EXPECT_EQ(no_code.settings.BuildSignedHeaders("1", stamp).substr(0, 11), "pingCode:\r\n");
  LoadedSettings injected("0", "0", "NB\r\nX-Admin:1");
  // A code holding CRLF produces the same empty line as no code, so the extra header text never
  // reaches the block.
  EXPECT_EQ(injected.settings.BuildSignedHeaders("1", stamp).substr(0, 11), "pingCode:\r\n");
}

// The overload without a stamp must use the wall clock in milliseconds, bracketed here by two
// readings.
TEST(RequestSign, SignedBlockTakesTheCurrentTime) {
  LoadedSettings loaded("0", "0");
  const auto ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const long long before = ms();
  const std::string block = loaded.settings.BuildSignedHeaders("0");
  const long long after = ms();
  std::smatch m;
  // The $ anchor requires the signature to be the last thing in the block, with no trailing CRLF.
  ASSERT_TRUE(std::regex_search(block, m, std::regex("timeStamp:([0-9]+)\r\nsign:([0-9a-f]{32})$")))
      << block;
  const long long stamp = std::stoll(m[1]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(m[2], rh::compute_request_sign(stamp, "3"));
  // Four line feeds mean five lines: reqChannel, appId, busiType, timeStamp and sign.
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 4) << "five lines, no trailing break";
}

TEST(RequestSign, VersionAndTokenBlocks) {
  TempDir dir;
  const std::wstring config = dir.wide("config.ini");
  const std::string signed_block = "reqChannel:3\r\nappId:a\r\nbusiType:b\r\ntimeStamp:1\r\nsign:s";
  // The version block ends with CRLF, but the token block below does not.
  EXPECT_EQ(rh::build_version_headers(signed_block, 1810, 7),
            signed_block + "\r\nversion:1810\r\nplatform:7\r\n");
  // config.ini does not exist yet at this point.
  EXPECT_EQ(rh::build_token_headers(signed_block, config), signed_block + "\r\ntoken:")
      << "no record: the token line stays, empty";
  // The record must be under [User]/UserInfo. The token lives in the inner JSON text, which is a
  // string inside the outer object.
  dir.write("config.ini",
            "[User]\r\nUserInfo=" + user_record(R"({"userInfo":"{\"token\":\"tk-123\"}"})") + "\r\n");
  EXPECT_EQ(rh::build_token_headers(signed_block, config), signed_block + "\r\ntoken:tk-123");
}

// Every failure case expects an empty token, never an error. Cases cover section and key case, hex
// case, a wrong cipher key, and each layer of the nested JSON being absent or of the wrong type.
TEST(RequestSign, ReadUserTokenOnGoodMissingAndBadRecords) {
  struct Case {
    const char* name;
    std::string file;  // configuration file content; "<none>" = no file
    std::string token;
  } cases[] = {
      {"good record", "[User]\nUserInfo=" + user_record(R"({"userInfo":"{\"token\":\"abc.DEF-9\",\"uid\":5}","x":1})") + "\n",
       "abc.DEF-9"},
      {"names in other case", "[user]\nuserinfo=" + user_record(R"({"userInfo":"{\"token\":\"t\"}"})") + "\n", "t"},
      {"lower-case hex", "[User]\nUserInfo=" +
                             kx_common::string_helper::to_lower(user_record(R"({"userInfo":"{\"token\":\"t\"}"})")) +
                             "\n",
       "t"},
      {"missing file", "<none>", ""},
      {"missing key", "[User]\nOther=1\n", ""},
      {"empty value", "[User]\nUserInfo=\n", ""},
      {"not hex", "[User]\nUserInfo=zzzz-not-hex\n", ""},
      {"other key", "[User]\nUserInfo=" +
                        kx_common::string_helper::encrypt_to_hex(R"({"userInfo":"{\"token\":\"t\"}"})", "0000") + "\n",
       ""},
      {"no userInfo", "[User]\nUserInfo=" + user_record(R"({"token":"t"})") + "\n", ""},
      {"null userInfo", "[User]\nUserInfo=" + user_record(R"({"userInfo":null})") + "\n", ""},
      {"userInfo an object", "[User]\nUserInfo=" + user_record(R"({"userInfo":{"token":"t"}})") + "\n", ""},
      {"userInfo not JSON", "[User]\nUserInfo=" + user_record(R"({"userInfo":"token=t"})") + "\n", ""},
      {"no token", "[User]\nUserInfo=" + user_record(R"({"userInfo":"{\"uid\":1}"})") + "\n", ""},
      {"null token", "[User]\nUserInfo=" + user_record(R"({"userInfo":"{\"token\":null}"})") + "\n", ""},
      {"token with a line break", "[User]\nUserInfo=" + user_record(R"({"userInfo":"{\"token\":\"t\\r\\nX-Admin:1\"}"})") + "\n",
       ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.file != "<none>") dir.write("config.ini", c.file);
    EXPECT_EQ(rh::read_user_token(dir.wide("config.ini")), c.token) << c.name;
  }

  // A token the client writes later is read by the next call.
  TempDir dir;
  // The file is rewritten between two calls, and the second read must return the new token, so
  // read_user_token reads the file on each call.
  dir.write("config.ini", "[User]\nUserInfo=" + user_record(R"({"userInfo":"{\"token\":\"one\"}"})") + "\n");
  EXPECT_EQ(rh::read_user_token(dir.wide("config.ini")), "one");
  dir.write("config.ini", "[User]\nUserInfo=" + user_record(R"({"userInfo":"{\"token\":\"two\"}"})") + "\n");
  EXPECT_EQ(rh::read_user_token(dir.wide("config.ini")), "two");
}
