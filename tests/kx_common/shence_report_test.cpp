/*
 * Tests ShenceReport, which stages analytics start events as JSON lines in "shence/staging_file"
 * under a launcher directory, and the property checks of sensors_analytics::PropertiesNode. Each
 * ShenceReport test builds a LauncherDir whose pin file ClientSettings loads, constructs a
 * reporter, calls Init, calls ReportStart, and reads the staging file back with staged_records.
 * Each reporter lives in its own block so that its destructor has run before the file is read.
 * Sdk::HeldRecords is checked before and after that block: it counts the records the SDK holds and
 * returns to zero once the reporter is gone.
 */
#include "kx_common/shence_report/shence_report.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <sstream>

#include "kx_common/settings/client_settings.h"
#include "kx_common/shence_report/sensors_analytics.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Reads the file line by line and parses each line as one JSON value. A line that fails to parse
// is reported as a test failure, but its null value is still appended, so the result has one entry
// for every line in the file.
std::vector<Json::Value> staged_records(const fs::path& file) {
  std::vector<Json::Value> records;
  std::istringstream lines(test_support::read_file(file));
  std::string line;
  Json::CharReaderBuilder builder;
  while (std::getline(lines, line)) {
    Json::Value value;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &value, &errors)) << line;
    records.push_back(value);
  }
  return records;
}

// A launcher directory with a pin file naming the net bar.
struct LauncherDir {
  // The pin file is written before LoadFromDir so that the settings can read it; the start
  // record's login channel property comes from it.
  LauncherDir() {
    dir.write("pin.dat", "eyJuYW1lIjoi572R5ZCnQSIsIm5ldEJhckNvZGUiOiI3NyJ9");  // {"name":"网吧A","netBarCode":"77"}
    settings.LoadFromDir("1", dir.path().wstring());
  }
  // The reporter stages its records here; DistinctIdChoiceAndRefusals checks that
  // staging_file_path gives the same path.
  fs::path staging() const { return dir.path() / "shence" / "staging_file"; }
  test_support::TempDir dir{"shence"};
  kx_common::ClientSettings settings;
};

}  // namespace

// A preferred id replaces the device id only if it is longer than one byte, so "u" is ignored and
// "user42" is used. An empty device id refuses initialisation. A 255-byte device id is accepted
// and a 256-byte one refused. A 300-byte preferred id becomes the distinct id but also refuses
// initialisation. Refused cases still report their distinct_id, yet stage no record.
TEST(ShenceReport, DistinctIdChoiceAndRefusals) {
  struct Case {
    std::string device_id;
    std::string preferred_id;
    bool initialised;
    std::string distinct_id;
  } cases[] = {
      {"DEVICE", "", true, "DEVICE"},
      {"DEVICE", "u", true, "DEVICE"},  // one byte: not taken
      {"DEVICE", "user42", true, "user42"},
      {"", "", false, ""},
      {"", "u", false, ""},
      {std::string(255, 'a'), "", true, std::string(255, 'a')},
      {std::string(256, 'a'), "", false, std::string(256, 'a')},
      {"DEVICE", std::string(300, 'p'), false, std::string(300, 'p')},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh directory, so records staged by an earlier case cannot change this
    // case's count.
    LauncherDir launcher;
    {
      ShenceReport reporter(launcher.dir.path().wstring(), &launcher.settings);
      reporter.Init("https://sa.example/sa?project=default", 1810, c.device_id, c.preferred_id, "1.2.3.4", false);
      EXPECT_EQ(reporter.initialised(), c.initialised) << c.device_id.size() << "/" << c.preferred_id;
      EXPECT_EQ(reporter.distinct_id(), c.distinct_id);
      // The shence directory exists even when initialisation is refused.
      EXPECT_TRUE(fs::is_directory(launcher.dir.path() / "shence"));
      EXPECT_EQ(reporter.staging_file_path(), (launcher.dir.path() / "shence" / "staging_file").string());
      reporter.ReportStart(0);
    }
    // The file is read after the reporter's block has closed, so the count includes anything
    // written during destruction.
    std::vector<Json::Value> records = staged_records(launcher.staging());
    ASSERT_EQ(records.size(), c.initialised ? 1u : 0u);
    if (c.initialised) {
      EXPECT_EQ(records[0]["distinct_id"].asString(), c.distinct_id);
    }
  }
}

// One start record is checked in full: its type, event name, distinct id, a time in milliseconds,
// and properties holding the login channel from the pin file, the version text, the integer
// internal version and the SDK's own $lib. The log line is checked as well.
TEST(ShenceReport, StartReportRecordAndLogLine) {
  LauncherDir launcher;
  test_support::LogCapture log;
  {
    ShenceReport reporter(launcher.dir.path().wstring(), &launcher.settings);
    reporter.Init("https://sa.example/sa?project=production", 1810, "0123456789ABCDEF0123456789ABCDEF", "",
                  "1.0.0.1810", false);
    ASSERT_TRUE(reporter.initialised());
    reporter.ReportStart(0);
    EXPECT_EQ(sensors_analytics::Sdk::HeldRecords(), 1u);
    // Staged already: the window ends the process without running destructors.
    EXPECT_EQ(staged_records(launcher.staging()).size(), 1u);
  }
  // Destroying the reporter releases the held record without writing it a second time; the file
  // still has exactly one line.
  EXPECT_EQ(sensors_analytics::Sdk::HeldRecords(), 0u);
  std::vector<Json::Value> records = staged_records(launcher.staging());
  ASSERT_EQ(records.size(), 1u);
  const Json::Value& r = records[0];
  EXPECT_EQ(r["type"].asString(), "track");
  EXPECT_EQ(r["event"].asString(), "voraIB_start");
  EXPECT_EQ(r["distinct_id"].asString(), "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_TRUE(r["time"].isIntegral());
  EXPECT_GT(r["time"].asInt64(), 1700000000000LL);  // milliseconds, not seconds
  const Json::Value& p = r["properties"];
  // The integer result 0 is stored as the text "0", while the internal version stays an integer.
  EXPECT_EQ(p["voraIB_result"], Json::Value("0"));
  EXPECT_EQ(p["voraIB_login_channel"], Json::Value("网吧A"));
  EXPECT_EQ(p["voraIB_version"], Json::Value("1.0.0.1810"));
  ASSERT_TRUE(p["voraIB_Internal_version"].isInt());
  EXPECT_EQ(p["voraIB_Internal_version"].asInt(), 1810);
  EXPECT_TRUE(p.isMember("$lib"));
  EXPECT_TRUE(log.contains("[ShenceReport::Log]"));
  EXPECT_TRUE(log.contains("] [神策]: 网吧版本启动上报"));
}

// ReportStart called before Init and ReportStart called after a refused Init both stage nothing,
// yet each still writes the start log line. The refusal itself is logged too.
TEST(ShenceReport, RefusedInitialisationStagesNothingButStillLogs) {
  LauncherDir launcher;
  test_support::LogCapture log;
  {
    ShenceReport reporter(launcher.dir.path().wstring(), &launcher.settings);
    reporter.ReportStart(0);  // before Init
    reporter.Init("https://sa.example/sa", 1810, "", "", "1.0.0.1", false);
    EXPECT_FALSE(reporter.initialised());
    reporter.ReportStart(0);
  }
  EXPECT_TRUE(staged_records(launcher.staging()).empty());
  std::string text = log.text();
  std::size_t first = text.find("[神策]: 网吧版本启动上报");
  ASSERT_NE(first, std::string::npos);
  // Searching again from just past the first match finds a second occurrence, which shows that
  // both calls logged.
  EXPECT_NE(text.find("[神策]: 网吧版本启动上报", first + 1), std::string::npos);
  EXPECT_TRUE(log.contains("init refused"));
}

// Forty reports with results 0..39 leave 32 records, results 8..39, so the oldest go first. In the
// second run Init takes those 32 back, and five more reports make 37. The five oldest (8..12) are
// then dropped, so the file runs from 13 to 104.
TEST(ShenceReport, KeepsTheNewest32RecordsAcrossRuns) {
  LauncherDir launcher;
  {
    ShenceReport reporter(launcher.dir.path().wstring(), &launcher.settings);
    reporter.Init("u", 1810, "DEVICE", "", "1.0.0.1", false);
    for (int result = 0; result < 40; ++result) reporter.ReportStart(result);
  }
  std::vector<Json::Value> records = staged_records(launcher.staging());
  ASSERT_EQ(records.size(), 32u);
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(records[static_cast<std::size_t>(i)]["properties"]["voraIB_result"].asString(),
              std::to_string(8 + i));

  // The next run takes the staged records back, so nothing is lost to a
  // rewrite; a damaged line of the file is dropped.
  std::string file = test_support::read_file(launcher.staging());
  // The damaged line is put first so that it is the first one read back.
  launcher.dir.write("shence/staging_file", "{not json\n" + file);
  {
    ShenceReport reporter(launcher.dir.path().wstring(), &launcher.settings);
    reporter.Init("u", 1810, "DEVICE", "", "1.0.0.1", false);
    // 32 rather than 33: the unparsable line is not taken back.
    EXPECT_EQ(sensors_analytics::Sdk::HeldRecords(), 32u);
    for (int result = 100; result < 105; ++result) reporter.ReportStart(result);
  }
  records = staged_records(launcher.staging());
  ASSERT_EQ(records.size(), 32u);
  EXPECT_EQ(records.front()["properties"]["voraIB_result"].asString(), "13");
  EXPECT_EQ(records.back()["properties"]["voraIB_result"].asString(), "104");
}

// The second Init replaces the server URL, the version text and the internal version (1811 appears
// in the record), but the distinct id stays the one from the first call.
TEST(ShenceReport, RepeatedInitKeepsTheFirstIdentityOfTheKit) {
  LauncherDir launcher;
  {
    ShenceReport reporter(launcher.dir.path().wstring(), &launcher.settings);
    reporter.Init("first", 1810, "FIRST-ID", "", "1.0.0.1", false);
    reporter.Init("second", 1811, "SECOND-ID", "", "2.0.0.2", false);
    EXPECT_TRUE(reporter.initialised());
    EXPECT_EQ(reporter.server_url(), "second");
    EXPECT_EQ(reporter.version_text(), "2.0.0.2");
    reporter.ReportStart(0);
  }
  std::vector<Json::Value> records = staged_records(launcher.staging());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["distinct_id"].asString(), "FIRST-ID");
  EXPECT_EQ(records[0]["properties"]["voraIB_Internal_version"].asInt(), 1811);
}

// The launcher directory sits under a parent that does not exist. Init still succeeds and, with a
// null version, gives an empty version text. No directory is created above the launcher directory,
// so the staging write has nowhere to go and nothing appears under "missing".
TEST(ShenceReport, StagingDirectoryIsCreatedOneLevelOnly) {
  test_support::TempDir dir("shence");
  kx_common::ClientSettings settings;
  {
    ShenceReport reporter((dir.path() / "missing" / "launcher").wstring(), &settings);
    // No version given: the launcher's own file's, empty where it has none.
    reporter.Init("u", 1810, "DEVICE", "", nullptr, false);
    EXPECT_TRUE(reporter.initialised());
    EXPECT_EQ(reporter.version_text(), "");
    reporter.ReportStart(0);
  }  // the write fails quietly: there is no directory for it
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// Only the exact text "1" selects the netbar edition; "11", " 1", the empty text and null do not.
// The overload without arguments uses build_settings::kNetbarEdition.
TEST(ShenceReport, NetbarEditionSwitch) {
  struct Case {
    const char* value;
    bool netbar;
  } cases[] = {{"1", true}, {"0", false}, {"", false}, {"11", false}, {" 1", false}, {nullptr, false}};
  for (const Case& c : cases) EXPECT_EQ(ShenceReport::IsNetbarEdition(c.value), c.netbar) << (c.value ? c.value : "null");
  // This build's own switch is the default "0" unless configured otherwise.
  EXPECT_EQ(ShenceReport::IsNetbarEdition(), std::string(build_settings::kNetbarEdition) == "1");
}

// 8192 bytes of text are accepted and 8193 rejected with a log line. Each invalid UTF-8 sequence,
// the empty key and the "$lib" key are rejected. Only accepted members reach ToJson; jsoncpp lists
// member names in sorted order, which is why the expected order is alphabetical.
TEST(AnalyticsProperties, TextOverTheLimitOrNotUtf8IsDropped) {
  test_support::LogCapture log;
  sensors_analytics::PropertiesNode p;
  EXPECT_TRUE(p.SetString("exact", std::string(8192, 'a')));
  EXPECT_FALSE(p.SetString("long", std::string(8193, 'a')));
  EXPECT_TRUE(p.SetString("chinese", "网吧版本"));
  const char* invalid[] = {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "ok\x80"};
  for (const char* bad : invalid) EXPECT_FALSE(p.SetString("bad", bad)) << bad;
  EXPECT_FALSE(p.SetString("", "x"));
  EXPECT_FALSE(p.SetString("$lib", "x"));
  EXPECT_TRUE(p.SetNumber("count", 42));
  EXPECT_EQ(p.ToJson().getMemberNames(), (std::vector<std::string>{"chinese", "count", "exact"}));
  // SetNumber stores an integral JSON value, not text.
  EXPECT_TRUE(p.ToJson()["count"].isIntegral());
  EXPECT_TRUE(log.contains("property [long] is 8193 bytes long"));
  EXPECT_TRUE(log.contains("property [bad] is not valid UTF-8"));
}
