// The stand-in client judges the start data it is given.
#include <json/json.h>

#include <ctime>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace sh = kx_common::string_helper;

std::string proof(std::time_t when) {
  std::tm local{};
  // Converts to the local calendar, so a proof made two days earlier names another day and its
  // hash differs.
  localtime_r(&when, &local);
  // The flag is the MD5 hex of kProofWord, "_", year, "_", month counted from 1, "_", day, with no
  // zero padding, so the seventh day is written as "7".
  return kx_common::md5_string_hex(std::string(build_settings::kProofWord) + "_" +
                                   std::to_string(local.tm_year + 1900) + "_" +
                                   std::to_string(local.tm_mon + 1) + "_" + std::to_string(local.tm_mday));
}

// The document is written compact with a trailing newline and encrypted to hex with `key`, so
// passing another key such as "111111" produces data the client cannot read with its own.
std::string data_argument(const Json::Value& doc, const std::string& key = build_settings::kLaunchKey) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return "--data=" + sh::encrypt_to_hex(Json::writeString(writer, doc) + "\n", key);
}

Json::Value start_data(int version, const std::string& channel, const std::string& flag) {
  Json::Value doc;
  doc["version"] = version;
  doc["base_channel"] = channel;
  doc["flag"] = flag;
  return doc;
}

std::string last_line(const std::string& text) {
  // rfind starts at size minus 2 so the report's final newline is skipped: "a\nb\n" gives "b\n". A
  // text of zero or one character comes back whole.
  if (text.size() < 2) return text;
  auto cut = text.rfind('\n', text.size() - 2);
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

TEST(StandInClient, JudgesItsStartData) {
  test_support::TempDir dir("stand in 客户端");
  const fs::path client = dir.path() / "runvane.exe";
  test_support::copy_program(test_support::build_dir() / "bin" / "runvane.exe", client);
  const std::time_t now = std::time(nullptr);
  const int version = build_settings::kInternalVersion;
  struct Case {
    std::vector<std::string> argv;
    std::string verdict;  // the start of the report line, after "valid"/"invalid"
  };
  // Each invalid case changes one thing from the valid first case, so its verdict names that one
  // reason.
  const Case cases[] = {
      {{data_argument(start_data(version, "runvanevora", proof(now)))}, "valid"},
      {{"runvane.exe"}, "invalid reason=no-data-argument"},
      {{data_argument(start_data(version, "runvanevora", proof(now)), "111111")}, "invalid reason=not-"},
      {{data_argument(start_data(version, "runvanevora", proof(now - 2 * 86400)))}, "invalid reason=flag"},
      {{data_argument(start_data(version + 1, "runvanevora", proof(now)))}, "invalid reason=version"},
      {{data_argument(start_data(version, "other", proof(now)))}, "invalid reason=base_channel"},
      {{"--data=0A1"}, "invalid reason=data-not-upper-case-hex"},
  };
  std::string expected_lines;
  for (const auto& c : cases) {
    auto child = test_support::ChildProcess::Start(client, c.argv, {{"VORA_RUNVANE_SECONDS", "0"}});
    int code = child.Wait(10s);
    EXPECT_EQ(code, c.verdict == "valid" ? 0 : 1) << c.verdict;
    std::string last = last_line(dir.read("runvane_report.txt"));
    // The word is the verdict up to its first space: "invalid reason=flag" gives "invalid".
    // "valid" has no space, so npos keeps the whole string.
    const std::string word = c.verdict.substr(0, c.verdict.find(' '));
    // An rfind at position 0 that returns 0 means the line begins with the word and " pid=".
    EXPECT_EQ(last.rfind(word + " pid=", 0), 0u) << last;
    EXPECT_NE(last.find(" exe=runvane.exe"), std::string::npos) << last;
    if (c.verdict != word) {
      // The rest of the verdict, such as "reason=flag", may appear anywhere in the line.
      EXPECT_NE(last.find(c.verdict.substr(word.size() + 1)), std::string::npos) << last;
    }
  }
  // One line per start, none lost.
  std::string report = dir.read("runvane_report.txt");
  // Each start adds one line, so the newline count must equal the seven cases.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), static_cast<long>(std::size(cases)));
}

TEST(StandInClient, StaysRunningForTheGivenTime) {
  test_support::TempDir dir;
  const fs::path client = dir.path() / "runvane.exe";
  test_support::copy_program(test_support::build_dir() / "bin" / "runvane.exe", client);
  auto child = test_support::ChildProcess::Start(client, {"runvane.exe"}, {{"VORA_RUNVANE_SECONDS", "30"}});
  // With the client told to stay 30 seconds, the 300 ms wait is expected to end with -1 while it
  // still runs.
  EXPECT_EQ(child.Wait(300ms), -1);
  EXPECT_TRUE(test_support::program_runs(client));
}

}  // namespace
