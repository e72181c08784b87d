#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "kx_common/log/logger.h"
#include "kx_common/other/string_helper.h"
#include "support/temp_dir.h"

namespace sh = kx_common::string_helper;

namespace {

struct RunResult {
  int exit_code = -1;
  std::string out;
};

// Runs the built vora-logcat with `args` (already quoted), bounded in time;
// standard error is discarded.
RunResult run_logcat(const std::string& args) {
  const auto tool = test_support::build_dir() / "bin" / "vora-logcat";
  const std::string command = "timeout 20 '" + tool.string() + "' " + args + " 2>/dev/null";
  RunResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.out.append(buffer, n);
  int status = ::pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

std::chrono::system_clock::time_point local_time(int y, int mo, int d, int h, int mi, int s, int ms) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

}  // namespace

TEST(VoraLogcat, HiddenLogComesBackAsTheExactPlainLines) {
  test_support::TempDir dir("logcat");
  kx_common::FileLogger logger(L"divedezavaduded", dir.wide("divedezavaduded_log"));
  logger.set_clock([] { return local_time(2024, 1, 5, 9, 3, 7, 45); });
  logger.set_level(static_cast<std::int32_t>(kx_common::LogLevel::kAll));
  logger.enable_cipher();
  const auto info = static_cast<std::int32_t>(kx_common::LogLevel::kInfo);
  const auto error = static_cast<std::int32_t>(kx_common::LogLevel::kError);
  logger.log(info, "/src/kx_common/other/other.cpp", "kx_common::other_helper::enable_file_log", 809, "开始");
  logger.log(error, "/src/launcher_core/worker.cpp", "LauncherCoreWrapper::Work", 77, "md5 %s != %s", "AB", "CD");
  logger.log(info, "/src/a.cpp", "f", 1, "%s", "");  // empty message

  const std::string tid = sh::format_text("[tid%7ld]", static_cast<long>(::syscall(SYS_gettid)));
  const std::string expected =
      "[divedezavaduded][ INFO][2024/01/05 09:03:07.045]" + tid +
      "[other.cpp][kx_common::other_helper::enable_file_log][809] 开始\n"
      "[divedezavaduded][ERROR][2024/01/05 09:03:07.045]" + tid +
      "[worker.cpp][LauncherCoreWrapper::Work][77] md5 AB != CD\n"
      "[divedezavaduded][ INFO][2024/01/05 09:03:07.045]" + tid + "[a.cpp][f][1] \n";

  RunResult r = run_logcat(quoted(dir.path() / "divedezavaduded_log20240105.txt"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, expected);
}

TEST(VoraLogcat, PlainAndDamagedLinesOnePerLineIn) {
  test_support::TempDir dir("logcat");
  const std::string& key = kx_common::log_hiding_key();
  const std::string header = "[divedezavaduded][ INFO][2024/01/05 09:03:07.045][tid     42][a.cpp][f][1]";
  const std::string hidden = sh::encrypt_to_hex(header, key) + "-" + sh::encrypt_to_hex("msg", key);
  const std::string foreign = sh::encrypt_to_hex(header, "{00000000-0000-0000-0000-000000000000}") + "-" +
                              sh::encrypt_to_hex("msg", "{00000000-0000-0000-0000-000000000000}");
  const std::string plain = header + " plain 100%";
  const std::string cut = hidden.substr(0, hidden.size() - 1);  // odd message half
  dir.write("day.txt", plain + "\r\n" +     // plain: unchanged
                           foreign + "\r\n" +  // another key: marked
                           hidden + "\r\n" +   // deciphered
                           cut + "\r\n" +      // damaged: marked
                           "junk line\n" +     // neither form, LF only: marked
                           hidden);            // last line without a line end

  RunResult r = run_logcat(quoted(dir.path() / "day.txt"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, plain + "\n" +
                       "[undecodable] " + foreign + "\n" +
                       header + " msg\n" +
                       "[undecodable] " + cut + "\n" +
                       "[undecodable] junk line\n" +
                       header + " msg\n");
}

TEST(VoraLogcat, AFileThatCannotBeOpenedFailsTheRunButNotTheOtherFiles) {
  test_support::TempDir dir("logcat");
  dir.write("one.txt", "[a] first\r\n");
  dir.write("two.txt", "[b] second\r\n");
  RunResult r = run_logcat(quoted(dir.path() / "one.txt") + " " + quoted(dir.path() / "missing.txt") + " " +
                           quoted(dir.path()) + " " + quoted(dir.path() / "two.txt"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "[a] first\n[b] second\n");

  RunResult from_stdin = run_logcat("< " + quoted(dir.path() / "two.txt"));
  EXPECT_EQ(from_stdin.exit_code, 0);
  EXPECT_EQ(from_stdin.out, "[b] second\n");
}
