#include "kx_common/other/other.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "kx_common/log/event_log.h"
#include "kx_common/other/path_helper.h"
#include "kx_common/other/string_helper.h"

namespace kx_common::other_helper {
namespace {

namespace fs = std::filesystem;
namespace sh = string_helper;

// The first line of every run names this function and line, whatever the
// source looks like now: people who read the logs search for them.
constexpr char kFirstLineFunction[] = "kx_common::other_helper::enable_file_log";
constexpr int kFirstLineNumber = 809;

// "qd_log" in the directory `module_dir` (no trailing separator, "/" for the
// root); empty when the directory is unknown, so that nothing is written to a
// guessed place.
std::wstring log_dir_of(const std::wstring& module_dir) {
  if (module_dir.empty()) return {};
  return module_dir == L"/" ? L"/qd_log" : module_dir + L"/qd_log";
}

// The directory of a file, by the same rule as get_module_dir.
std::wstring dir_of(const std::wstring& file) {
  std::wstring dir = path_helper::get_dir_part(file);
  if (dir.size() > 1) dir.pop_back();
  return dir;
}

// Reads the date of a log file from the text after "log" in its name: its
// first eight characters as yyyymmdd. False when they are not a valid date.
bool parse_log_date(const std::string& text, std::chrono::year_month_day& date) {
  if (text.size() < 8) return false;
  int digits[8];
  for (int i = 0; i < 8; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    digits[i] = text[i] - '0';
  }
  const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  const unsigned month = static_cast<unsigned>(digits[4] * 10 + digits[5]);
  const unsigned day = static_cast<unsigned>(digits[6] * 10 + digits[7]);
  if (year < 1400 || year > 9999) return false;
  date = std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{month},
                                     std::chrono::day{day}};
  return date.ok();
}

// The ".txt" files directly in `dir` (not directories; the extension is
// compared case-sensitively), sorted by name. Empty when the directory cannot
// be read.
std::vector<fs::path> list_log_files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    if (it->path().extension() != ".txt") continue;
    files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool writable_dir(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(dir, ec) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::chrono::year_month_day local_today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

void clean_old_logs(const std::wstring& log_dir, std::chrono::year_month_day today) {
  const std::chrono::sys_days today_days{today};
  for (const fs::path& file : list_log_files(fs::path(sh::wide_to_ansi(log_dir)))) {
    const std::wstring name = path_helper::get_file_name_part(sh::ansi_to_wide(file.string()));
    if (name.empty()) continue;
    const std::wstring dated = sh::substring_between(name, L"log", L".");
    if (dated.empty()) continue;
    std::chrono::year_month_day date;
    // A name that holds no date is someone else's file: leave it and go on.
    if (!parse_log_date(sh::wide_to_ansi(dated), date)) continue;
    const auto age = (today_days - std::chrono::sys_days{date}).count();
    if (age >= 3 || age < 0) {
      std::error_code ec;
      fs::remove(file, ec);
    }
  }
}

void clean_old_logs() {
  const std::wstring dir = log_dir_of(path_helper::get_module_dir());
  if (!dir.empty()) clean_old_logs(dir + L"/", local_today());
}

std::unique_ptr<FileLogger> create_file_log(const std::wstring& module_file, bool developer_mode,
                                            bool force_hidden) {
  const std::wstring name = path_helper::get_base_name(module_file);
  std::wstring dir = log_dir_of(dir_of(module_file));
  if (!dir.empty()) {
    // One level only: the program's directory exists, the log directory may not.
    std::error_code ec;
    const fs::path dir_path(sh::wide_to_ansi(dir));
    if (!fs::exists(fs::symlink_status(dir_path, ec))) fs::create_directory(dir_path, ec);
    if (!writable_dir(dir_path)) {
      // An install this user cannot write (a system-wide one, a read-only
      // mount): the user's own state folder, same names and format.
      const std::wstring state = path_helper::get_state_dir();
      dir = state.empty() ? std::wstring() : state + L"/vora/qd_log";
      if (!dir.empty()) fs::create_directories(fs::path(sh::wide_to_ansi(dir)), ec);
    }
  }

  EventLog::Instance().Init();

  // Without a directory the prefix stays empty and every line is dropped.
  auto logger = std::make_unique<FileLogger>(name, dir.empty() ? std::wstring() : dir + L"/" + name + L"_log");
  if (!dir.empty()) logger->set_cleanup([dir] { clean_old_logs(dir + L"/", local_today()); });
  logger->set_level_by_name(L"all");
  if (force_hidden || !developer_mode) logger->enable_cipher();
  logger->log(static_cast<std::int32_t>(LogLevel::kInfo), __FILE__, kFirstLineFunction, kFirstLineNumber,
              "%s", sh::ansi_to_utf8("开始").c_str());
  return logger;
}

void enable_file_log(bool developer_mode, const void* module, bool force_hidden) {
  g_logger = create_file_log(path_helper::get_module_path(module), developer_mode, force_hidden).release();
}

}  // namespace kx_common::other_helper
