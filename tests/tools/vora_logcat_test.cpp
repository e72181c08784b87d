#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "kx_common/log/logger.h"
#include "kx_common/other/file_helper.h"
#include "kx_common/other/string_helper.h"
#include "support/temp_dir.h"

namespace sh = kx_common::string_helper;

namespace {

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the built vora-logcat with `args` (already quoted), bounded in time,
// in `directory` (empty: the test's own).
RunResult run_logcat(const std::string& args, const std::filesystem::path& directory = {}) {
  const auto tool = test_support::build_dir() / "bin" / "vora-logcat";
  test_support::TempDir errors("logcat-stderr");
  const std::string command = (directory.empty() ? "" : "cd '" + directory.string() + "' && ") + "timeout 20 '" +
                              tool.string() + "' " + args + " 2>'" + (errors.path() / "err").string() + "'";
  RunResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.out.append(buffer, n);
  int status = ::pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = errors.read("err");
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

TEST(VoraLogcat, MultiLineMessagesComeBackWholeInBothForms) {
  // The plain form writes a message's line breaks as they are, so its later
  // lines have no header; the hidden form enciphers them with the message,
  // and deciphering gives them back.
  const std::string message = "branding request: {\n\t\"version\" : 1810,\n\t\"name\" : \"渠道\"\n}\n";
  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "hidden" : "plain");
    test_support::TempDir dir("logcat");
    kx_common::FileLogger logger(L"divedezavaduded", dir.wide("log"));
    logger.set_clock([] { return local_time(2024, 1, 5, 9, 3, 7, 45); });
    logger.set_level(static_cast<std::int32_t>(kx_common::LogLevel::kAll));
    if (hidden) logger.enable_cipher();
    logger.log(static_cast<std::int32_t>(kx_common::LogLevel::kInfo), "/src/a.cpp", "f", 1, "%s", message.c_str());
    logger.log(static_cast<std::int32_t>(kx_common::LogLevel::kError), "/src/a.cpp", "f", 2, "after");

    const std::string tid = sh::format_text("[tid%7ld]", static_cast<long>(::syscall(SYS_gettid)));
    const std::string header = "[2024/01/05 09:03:07.045]" + tid + "[a.cpp][f]";
    RunResult r = run_logcat(quoted(dir.path() / "log20240105.txt"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "[divedezavaduded][ INFO]" + header + "[1] " + message + "\n" +
                         "[divedezavaduded][ERROR]" + header + "[2] after\n");
    EXPECT_EQ(r.out.find("undecodable"), std::string::npos);
  }
}

TEST(VoraLogcat, BinaryBytesAreMarkedOrEscapedNeverPrintedRaw) {
  test_support::TempDir dir("logcat");
  const std::string& key = kx_common::log_hiding_key();
  const std::string header = "[divedezavaduded][ INFO][2024/01/05 09:03:07.045][tid     42][a.cpp][f][1]";
  const std::string not_utf8 = "[divedezavaduded\xE5\x8D][ INFO][2024/01/05 09:03:07.045][tid     42][a.cpp][f][2]";
  const std::string zeros(6, '\0');
  dir.write("day.txt", zeros + "\x01\xFF garbage\r\n" +                               // before any message: marked
                           header + " body:\r\n" + "GIF\x1B[2J\xC3\r\n" +             // a further line: escaped
                           sh::encrypt_to_hex(header, key) + "-" + sh::encrypt_to_hex("a\x07" "b", key) + "\r\n" +
                           sh::encrypt_to_hex(not_utf8, key) + "-" + sh::encrypt_to_hex("c", key) + "\r\n" +
                           "\x1B]0;title\x07\r\n");                                   // after a hidden line: marked
  RunResult r = run_logcat(quoted(dir.path() / "day.txt"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "[undecodable] binary data, 16 bytes\n" +
                       header + " body:\n" +
                       "GIF\\x1B[2J\\xC3\n" +
                       header + " a\\x07b\n" +
                       "[divedezavaduded\\xE5\\x8D][ INFO][2024/01/05 09:03:07.045][tid     42][a.cpp][f][2] c\n" +
                       "[undecodable] binary data, 10 bytes\n");
}

TEST(VoraLogcat, OptionsAnswerOnStdoutAndMistakesExitTwoWithOneLine) {
  test_support::TempDir dir("logcat");
  dir.write("-dash.txt", "[a] dash\n");
  struct Case {
    std::string args;
    int exit_code;
    std::string out_starts;  // expected beginning of stdout ("" : stdout empty)
    std::string err;         // expected stderr
  };
  const std::string usage = "usage: vora-logcat [-h|--help] [--version] [--] [FILE...]\n";
  const std::string version = "vora-logcat " + std::string(kx_common::file_helper::get_file_version(
                                                   (test_support::build_dir() / "bin" / "vora-logcat").string())) +
                              "\n";
  for (const Case& c : {Case{"--help", 0, usage, ""}, Case{"-h", 0, usage, ""},
                        Case{"--version", 0, version, ""},
                        Case{"--version-x", 2, "", "vora-logcat: unknown option --version-x\n" + usage},
                        Case{"-x " + quoted(dir.path() / "-dash.txt"), 2, "", "vora-logcat: unknown option -x\n" + usage},
                        Case{"-- -dash.txt", 0, "[a] dash\n", ""}}) {
    SCOPED_TRACE(c.args);
    RunResult r = run_logcat(c.args, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out.substr(0, c.out_starts.size()), c.out_starts);
    if (c.out_starts.empty()) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_NE(version, "vora-logcat \n");  // the tool carries its version stamp
}
