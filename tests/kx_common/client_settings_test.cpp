/*
 * Tests how ClientSettings loads its values from a folder: the launch mode from client.ini, the
 * product value from config/config.ini, and the net bar name and code from a base64 JSON line in
 * pin.dat. Each test writes files into a fresh TempDir, calls LoadFromDir with a net bar flag and
 * that folder, then reads the getters. In every case shown, missing, malformed or wrongly typed
 * input gives default values instead of an error. A later load replaces every value of an earlier
 * one.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "build_settings.h"
#include "kx_common/settings/client_settings.h"
#include "support/temp_dir.h"

using kx_common::ClientSettings;
using test_support::TempDir;

namespace {

// The buffer holds 4 characters per started group of 3 bytes, plus the NUL that EVP_EncodeBlock
// writes; 5 bytes give 4*((5+2)/3)+1 = 9, resized to the returned 8.
std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

TEST(ClientSettings, DefaultsWithoutAnyFile) {
  ClientSettings fresh;
  EXPECT_EQ(fresh.GetNetBarFlag(), "0") << "flag before loading";

  TempDir dir;
  ClientSettings settings;
  settings.LoadFromDir("1", dir.wide());
  EXPECT_EQ(settings.GetLaunchMode(), 0);
  EXPECT_FALSE(settings.IsTestEnvironment());
  EXPECT_TRUE(settings.IsProductValueOne());
  EXPECT_EQ(settings.GetNetBarName(), "");
  EXPECT_EQ(settings.GetNetBarCode(), "");
  // The flag passed to LoadFromDir is kept as given, even with no files.
  EXPECT_EQ(settings.GetNetBarFlag(), "1");
}

TEST(ClientSettings, LaunchModeComesOnlyFromClientIni) {
  // The cases show IsTestEnvironment true for modes 1 and 2 and false for 0 and -1, and section
  // and key names matching in any case.
  struct Case {
    const char* name;
    const char* client_ini;  // nullptr: no client.ini
    std::int32_t mode;
    bool test_environment;
  } cases[] = {
      {"mode 2", "[General]\r\nLaunchMode=2\r\n", 2, true},
      {"mode 1, names in other case", "[general]\nlaunchmode = 1\n", 1, true},
      {"negative", "[General]\nLaunchMode=-1\n", -1, false},
      {"key missing", "[General]\nOther=1\n", 0, false},
      {"not a number", "[General]\nLaunchMode=test\n", 0, false},
      {"no client.ini", nullptr, 0, false},
  };
  // Each case gets its own folder and settings object, so nothing carries over.
  for (const Case& c : cases) {
    TempDir dir;
    // The configuration file also carries a LaunchMode; it must never count.
    dir.write("config/config.ini", "[General]\nLaunchMode=2\n");
    if (c.client_ini) dir.write("client.ini", c.client_ini);
    ClientSettings settings;
    settings.LoadFromDir("0", dir.wide());
    EXPECT_EQ(settings.GetLaunchMode(), c.mode) << c.name;
    EXPECT_EQ(settings.IsTestEnvironment(), c.test_environment) << c.name;
  }
}

TEST(ClientSettings, ProductValueFromConfigFile) {
  // A missing key or file counts as value one; any written value other than 1, such as 0 or 2,
  // does not.
  struct Case {
    const char* config;  // nullptr: no file
    bool value_one;
  } cases[] = {
      {"[Product]\nvalue=1\n", true},
      {"[PRODUCT]\nVALUE=0\n", false},
      {"[Product]\nvalue=2\n", false},
      {"[Product]\n", true},
      {nullptr, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.config) dir.write("config/config.ini", c.config);
    ClientSettings settings;
    settings.LoadFromDir("0", dir.wide());
    EXPECT_EQ(settings.IsProductValueOne(), c.value_one) << (c.config ? c.config : "(no file)");
  }
}

TEST(ClientSettings, PinFileGivesNetBarNameAndCode) {
  // Name and code are read independently: a wrongly typed or missing member empties only itself, a
  // numeric code becomes its digits, and anything that is not base64 of a JSON object empties
  // both.
  struct Case {
    const char* name;
    std::string pin;  // file content; "<none>" = no file
    std::string bar_name;
    std::string bar_code;
  } cases[] = {
      {"object", base64(R"({"name":"星空网吧","netBarCode":"B-1024","other":[1]})"), "星空网吧", "B-1024"},
      {"numeric code kept as its digits", base64(R"({"name":"A","netBarCode":5566})"), "A", "5566"},
      {"members of the wrong kind", base64(R"({"name":{"x":1},"netBarCode":null})"), "", ""},
      {"one member only", base64(R"({"netBarCode":"B"})"), "", "B"},
      {"empty file", "", "", ""},
      {"missing file", "<none>", "", ""},
      {"not base64", "%%%not base64%%%", "", ""},
      {"base64 of text that is not JSON", base64("name=A;netBarCode=B"), "", ""},
      {"base64 of a JSON array", base64(R"(["A","B"])"), "", ""},
      {"binary garbage", std::string("\x00\xFF\x80=\n", 5), "", ""},
      // The file's first line is read, without its line end.
      {"trailing line feed", base64(R"({"name":"A","netBarCode":"B"})") + "\n", "A", "B"},
      {"trailing CR LF and a second line", base64(R"({"name":"A"})") + "\r\nxyz\n", "A", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.pin != "<none>") dir.write("pin.dat", c.pin);
    ClientSettings settings;
    settings.LoadFromDir("0", dir.wide());
    EXPECT_EQ(settings.GetNetBarName(), c.bar_name) << c.name;
    EXPECT_EQ(settings.GetNetBarCode(), c.bar_code) << c.name;
  }
}

TEST(ClientSettings, ReloadReplacesEarlierValues) {
  TempDir with_files;
  with_files.write("client.ini", "[General]\nLaunchMode=1\n");
  with_files.write("config/config.ini", "[Product]\nvalue=0\n");
  with_files.write("pin.dat", base64(R"({"name":"A","netBarCode":"B"})"));
  TempDir empty;

  // This runs on the shared Instance, so the second load from an empty folder must reset the
  // launch mode, product value and both net bar fields, and take the new flag.
  ClientSettings& settings = ClientSettings::Instance();
  EXPECT_EQ(&settings, &ClientSettings::Instance());
  settings.LoadFromDir("1", with_files.wide());
  EXPECT_EQ(settings.GetLaunchMode(), 1);
  EXPECT_EQ(settings.GetNetBarName(), "A");
  settings.LoadFromDir("0", empty.wide());
  EXPECT_EQ(settings.GetLaunchMode(), 0);
  EXPECT_TRUE(settings.IsProductValueOne());
  EXPECT_EQ(settings.GetNetBarName(), "");
  EXPECT_EQ(settings.GetNetBarCode(), "");
  EXPECT_EQ(settings.GetNetBarFlag(), "0");
}

TEST(ClientSettings, IdentityFollowsTheExactNetBarText) {
  ClientSettings settings;
  struct Case {
    const char* flag;
    const char* app_id;
    const char* busi_type;
  } cases[] = {
      {"1", build_settings::kAppIdNetbar, build_settings::kBusiTypeNetbar},
      {"0", build_settings::kAppIdDefault, build_settings::kBusiTypeDefault},
      {"true", build_settings::kAppIdDefault, build_settings::kBusiTypeDefault},
      {" 1", build_settings::kAppIdDefault, build_settings::kBusiTypeDefault},
      {"", build_settings::kAppIdDefault, build_settings::kBusiTypeDefault},
  };
  // Only the exact text "1" selects the net bar app id and business type; "true", " 1" and "" fall
  // back to the defaults, and the request channel is 3 for every flag.
  for (const Case& c : cases) {
    EXPECT_EQ(settings.GetAppId(c.flag), c.app_id) << "'" << c.flag << "'";
    EXPECT_EQ(settings.GetBusiType(c.flag), c.busi_type) << "'" << c.flag << "'";
    EXPECT_EQ(settings.GetReqChannel(c.flag), 3) << "'" << c.flag << "'";
  }
  // If both constants were equal, the cases above would pass without telling the flags apart.
  EXPECT_NE(std::string(build_settings::kAppIdNetbar), build_settings::kAppIdDefault);
}

TEST(ClientSettings, ConfigFileHasOneCanonicalSpelling) {
  // The path is the folder plus config/config.ini, the file the tests above write.
  EXPECT_EQ(kx_common::settings_helper::config_file_path(L"/opt/vora"), L"/opt/vora/config/config.ini");
}
