#pragma once
// The process's one text log: one line per call, appended to a file per local
// calendar day and flushed at once. Lines are hidden (header and message each
// RC4-enciphered under the build's log key and written as upper-case hex)
// unless the threshold is ALL and the cipher was never enabled. Any thread may
// log; one mutex keeps every line whole. Logging never throws and never
// reports a failure: a line that cannot be written is lost.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "kx_common/other/string_helper.h"

namespace kx_common {

enum class LogLevel : std::int32_t {
  kAll = INT32_MIN,
  kInfo = 10000,
  kDebug = 20000,
  kWarn = 30000,
  kError = 40000,
  kFatal = 50000,
  kOff = INT32_MAX,
};

class FileLogger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `name` is the first field of each line; `path_prefix` is the full path of
  // the daily files without the date and ".txt" (empty: every line is dropped).
  FileLogger(std::wstring name, std::wstring path_prefix);
  ~FileLogger();
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  void log(std::int32_t level, const char* file, const char* function, int line,
           const char* format, ...) __attribute__((format(printf, 6, 7)));
  void log(std::int32_t level, const char* file, const char* function, int line,
           const wchar_t* format, ...);

  // Stores the threshold and, under the lock, runs the log directory clean-up.
  void set_level(std::int32_t level);
  // Exact lower-case names "all", "info", "debug", "warn", "error", "fatal",
  // "off"; anything else changes nothing.
  void set_level_by_name(const std::wstring& name);
  void enable_cipher();
  std::int32_t level() const { return threshold_; }
  static const char* level_name(std::int32_t level);

  // Replaces the clock lines are dated by (tests use it to cross midnight).
  void set_clock(Clock clock);
  // What set_level runs under the lock; enable_file_log points it at the
  // retention clean-up. Tests leave it empty.
  void set_cleanup(std::function<void()> cleanup);

 private:
  void write_line(std::int32_t level, const char* file, const char* function, int line,
                  const std::string& message);
  bool open_for_day(const std::tm& local);

  std::mutex lock_;
  bool hide_lines_ = false;
  std::atomic<std::int32_t> threshold_{static_cast<std::int32_t>(LogLevel::kDebug)};
  std::FILE* log_file_ = nullptr;
  std::uint16_t file_day_ = 0;
  // The local time of the second the last line was written in, and its text.
  std::optional<std::time_t> stamp_second_;
  std::tm stamp_local_{};
  std::string stamp_;
  std::wstring name_;
  std::string name_text_;  // name_ as the lines show it, converted once
  std::wstring path_prefix_;
  Clock clock_;
  std::function<void()> cleanup_;
};

// The process-wide logger, set by other_helper::enable_file_log.
extern FileLogger* g_logger;

// The build's 38-character log hiding key.
const std::string& log_hiding_key();
// The same key scheduled once for the cipher: what hides and reads each line.
const string_helper::Rc4Key& log_hiding_schedule();

// "CoreWrapper::CanRun" from a compiler's full signature such as
// "bool CoreWrapper::CanRun(int) const".
std::string qualified_function_name(const char* pretty_function);

}  // namespace kx_common

#define KX_LOG_AT(level, ...)                                                                  \
  do {                                                                                         \
    if (::kx_common::FileLogger* kx_logger_ = ::kx_common::g_logger)                           \
      kx_logger_->log(static_cast<std::int32_t>(level), __FILE__, __PRETTY_FUNCTION__, __LINE__, \
                      __VA_ARGS__);                                                            \
  } while (0)

#define LOG_INFO(...) KX_LOG_AT(::kx_common::LogLevel::kInfo, __VA_ARGS__)
#define LOG_DEBUG(...) KX_LOG_AT(::kx_common::LogLevel::kDebug, __VA_ARGS__)
#define LOG_WARN(...) KX_LOG_AT(::kx_common::LogLevel::kWarn, __VA_ARGS__)
#define LOG_ERROR(...) KX_LOG_AT(::kx_common::LogLevel::kError, __VA_ARGS__)
#define LOG_FATAL(...) KX_LOG_AT(::kx_common::LogLevel::kFatal, __VA_ARGS__)
