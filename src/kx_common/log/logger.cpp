#include "kx_common/log/logger.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string_view>

#include "build_settings.h"
#include "kx_common/other/string_helper.h"

namespace kx_common {

FileLogger* g_logger = nullptr;

namespace {

// The daily file path, terminator included, must fit in this many characters;
// a longer path is never cut, its lines are dropped instead.
constexpr std::size_t kMaxLogPathChars = 255;

// CONCEPT: the source file is cut after its last backslash only.
// REALITY: our compiler writes "/" in __FILE__, so the last "/" counts when the
// path has no backslash, which gives the same bare file name on disk.
const char* bare_file_name(const char* file) {
  if (!file) return "";
  if (const char* b = std::strrchr(file, '\\')) return b + 1;
  if (const char* s = std::strrchr(file, '/')) return s + 1;
  return file;
}

// Asked of the kernel once per thread: every line shows it.
long thread_id() {
  thread_local const long id = static_cast<long>(::syscall(SYS_gettid));
  return id;
}

}  // namespace

const std::string& log_hiding_key() {
  static const std::string key = build_settings::kLogKey;
  return key;
}

const string_helper::Rc4Key& log_hiding_schedule() {
  static const string_helper::Rc4Key scheduled = string_helper::rc4_key(log_hiding_key().data(), log_hiding_key().size());
  return scheduled;
}

namespace {

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True when the keyword "operator" starts at `i` (not a part of a longer name).
bool operator_keyword_at(std::string_view s, std::size_t i) {
  constexpr std::string_view kKeyword = "operator";
  if (s.compare(i, kKeyword.size(), kKeyword) != 0) return false;
  if (i > 0 && is_identifier_char(s[i - 1])) return false;
  std::size_t after = i + kKeyword.size();
  return after < s.size() && !is_identifier_char(s[after]);
}

// Position just after the operator's symbol that follows "operator" at `i`:
// "()", "[]", a run of symbol characters, or (after a blank) a word such as
// "new", "delete[]" or a conversion's target type, up to its parameter list.
std::size_t skip_operator(std::string_view s, std::size_t i) {
  i += 8;
  if (s.compare(i, 2, "()") == 0 || s.compare(i, 2, "[]") == 0) return i + 2;
  if (s[i] != ' ') {
    while (i < s.size() && std::strchr("+-*/%^&|~!=<>,", s[i])) ++i;
    return i;
  }
  int depth = 0;
  for (; i < s.size(); ++i) {
    if (s[i] == '<') ++depth;
    else if (s[i] == '>' && depth > 0) --depth;
    else if (s[i] == '(' && depth == 0) break;
  }
  return i;
}

// Position of the ")" that closes the "(" at `open`, or the end of the text.
std::size_t matching_paren(std::string_view s, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    else if (s[i] == ')' && --depth == 0) return i;
  }
  return s.size();
}

}  // namespace

// The compiler's full signature carries a return type, parameters, qualifiers
// and template bindings; the log wants only the qualified name, the form the
// launcher's lines have always shown ("CoreWrapper::CanRun"). A lambda is named
// after the function that holds it, marked "::<lambda>" per level.
std::string qualified_function_name(const char* pretty) {
  if (!pretty) return {};
  std::string_view s = pretty;
  if (auto with = s.find(" [with "); with != std::string_view::npos) s = s.substr(0, with);
  constexpr std::string_view kAnonymous = "(anonymous namespace)";
  std::size_t start = 0;
  int depth = 0;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (depth == 0 && c == 'o' && operator_keyword_at(s, i)) {
      i = skip_operator(s, i);
      continue;
    }
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      if (depth > 0) --depth;
    } else if (depth == 0 && c == ' ') {
      start = i + 1;
    } else if (depth == 0 && c == '(') {
      if (s.compare(i, kAnonymous.size(), kAnonymous) == 0) {
        i += kAnonymous.size();
        continue;
      }
      if (i + 1 < s.size() && (s[i + 1] == '*' || s[i + 1] == '&')) {
        // A declarator in parentheses, as in "int (*f())(int)": the name follows.
        start = i + 1;
        ++i;
        continue;
      }
      std::string name(s.substr(start, i - start));
      name.erase(0, name.find_first_not_of("*&"));
      std::string_view rest = s.substr(std::min(s.size(), matching_paren(s, i) + 1));
      for (auto pos = rest.find("::<lambda"); pos != std::string_view::npos;
           pos = rest.find("::<lambda", pos + 1))
        name += "::<lambda>";
      return name;
    }
    ++i;
  }
  return std::string(s);
}

FileLogger::FileLogger(std::wstring name, std::wstring path_prefix)
    : name_(std::move(name)), name_text_(string_helper::wide_to_ansi(name_)), path_prefix_(std::move(path_prefix)) {}

FileLogger::~FileLogger() {
  if (log_file_) std::fclose(log_file_);
}

const char* FileLogger::level_name(std::int32_t level) {
  switch (static_cast<LogLevel>(level)) {
    case LogLevel::kAll: return "ALL";
    case LogLevel::kInfo: return " INFO";
    case LogLevel::kDebug: return "DEBUG";
    case LogLevel::kWarn: return " WARN";
    case LogLevel::kError: return "ERROR";
    case LogLevel::kFatal: return "FATAL";
    case LogLevel::kOff: return " OFF ";
  }
  return "NO_LEVEL";
}

void FileLogger::set_level(std::int32_t level) {
  std::lock_guard<std::mutex> guard(lock_);
  threshold_ = level;
  try {
    if (cleanup_) cleanup_();
  } catch (...) {
  }
}

void FileLogger::set_level_by_name(const std::wstring& name) {
  static const struct { const wchar_t* name; LogLevel level; } kNames[] = {
      {L"all", LogLevel::kAll},     {L"info", LogLevel::kInfo},   {L"debug", LogLevel::kDebug},
      {L"warn", LogLevel::kWarn},   {L"error", LogLevel::kError}, {L"fatal", LogLevel::kFatal},
      {L"off", LogLevel::kOff}};
  for (const auto& entry : kNames) {
    if (name == entry.name) {
      set_level(static_cast<std::int32_t>(entry.level));
      return;
    }
  }
}

void FileLogger::enable_cipher() {
  std::lock_guard<std::mutex> guard(lock_);
  hide_lines_ = true;
}

void FileLogger::set_clock(Clock clock) {
  std::lock_guard<std::mutex> guard(lock_);
  clock_ = std::move(clock);
}

void FileLogger::set_cleanup(std::function<void()> cleanup) {
  std::lock_guard<std::mutex> guard(lock_);
  cleanup_ = std::move(cleanup);
}

void FileLogger::log(std::int32_t level, const char* file, const char* function, int line,
                     const char* format, ...) {
  if (level < threshold_) return;
  va_list args;
  va_start(args, format);
  std::string message = string_helper::vformat_text(format, args);
  va_end(args);
  write_line(level, file, function, line, message);
}

void FileLogger::log(std::int32_t level, const char* file, const char* function, int line,
                     const wchar_t* format, ...) {
  if (level < threshold_) return;
  va_list args;
  va_start(args, format);
  std::wstring message = string_helper::vformat_text(format, args);
  va_end(args);
  write_line(level, file, function, line, string_helper::wide_to_ansi(message));
}

bool FileLogger::open_for_day(const std::tm& local) {
  if (path_prefix_.empty()) return log_file_ != nullptr;
  if (local.tm_mday == file_day_) return log_file_ != nullptr;
  if (log_file_) {
    std::fclose(log_file_);
    log_file_ = nullptr;
  }
  file_day_ = static_cast<std::uint16_t>(local.tm_mday);
  std::wstring path = string_helper::format_text(L"%s%04d%02d%02d.txt", path_prefix_.c_str(),
                                                 local.tm_year + 1900, local.tm_mon + 1,
                                                 local.tm_mday);
  if (path.empty() || path.size() + 1 > kMaxLogPathChars) return false;
  log_file_ = std::fopen(string_helper::wide_to_ansi(path).c_str(), "ae");
  return log_file_ != nullptr;
}

namespace {

// Appends `value` in decimal, padded on the left with `pad` to `width` characters.
void append_number(std::string& out, long value, int width, char pad) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  for (auto n = end - digits; n < width; ++n) out.push_back(pad);
  out.append(digits, end);
}

}  // namespace

void FileLogger::write_line(std::int32_t level, const char* file, const char* function, int line,
                            const std::string& message) {
  const char* source = bare_file_name(file);
  const std::string func = qualified_function_name(function);
  std::lock_guard<std::mutex> guard(lock_);
  try {
    auto now = clock_ ? clock_() : std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    long millis = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    if (millis < 0) millis += 1000;
    // Lines come many to a second: the local time and its text are made once a second.
    if (!stamp_second_ || *stamp_second_ != seconds) {
      localtime_r(&seconds, &stamp_local_);
      stamp_.clear();
      append_number(stamp_, stamp_local_.tm_year + 1900L, 4, '0');
      stamp_ += '/';
      append_number(stamp_, stamp_local_.tm_mon + 1L, 2, '0');
      stamp_ += '/';
      append_number(stamp_, stamp_local_.tm_mday, 2, '0');
      stamp_ += ' ';
      append_number(stamp_, stamp_local_.tm_hour, 2, '0');
      stamp_ += ':';
      append_number(stamp_, stamp_local_.tm_min, 2, '0');
      stamp_ += ':';
      append_number(stamp_, stamp_local_.tm_sec, 2, '0');
      stamp_second_ = seconds;
    }
    if (!open_for_day(stamp_local_)) return;

    // "[name][LEVEL][YYYY/MM/DD HH:MM:SS.mmm][tid   1234][file.cpp][Class::Function][line]"
    std::string header;
    header.reserve(64 + name_text_.size() + std::strlen(source) + func.size());
    header += '[';
    header += name_text_;
    header += "][";
    header += level_name(level);
    header += "][";
    header += stamp_;
    header += '.';
    append_number(header, millis, 3, '0');
    header += "][tid";
    append_number(header, thread_id(), 7, ' ');
    header += "][";
    header += source;
    header += "][";
    header += func;
    header += "][";
    append_number(header, line, 0, ' ');
    header += ']';
    // Lines end in CR LF, as the launcher's logs always have.
    std::string out;
    if (threshold_ == static_cast<std::int32_t>(LogLevel::kAll) && !hide_lines_) {
      out.reserve(header.size() + message.size() + 3);
      out += header;
      out += ' ';
      out += message;
    } else {
      const string_helper::Rc4Key& key = log_hiding_schedule();
      out.reserve(2 * (header.size() + message.size()) + 3);
      string_helper::append_encrypted_hex(out, header.data(), header.size(), key);
      out += '-';
      string_helper::append_encrypted_hex(out, message.data(), message.size(), key);
    }
    out += "\r\n";
    std::fwrite(out.data(), 1, out.size(), log_file_);
    std::fflush(log_file_);
  } catch (...) {
  }
}

}  // namespace kx_common
