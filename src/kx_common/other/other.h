#pragma once
// Turning the log on at start-up and keeping its directory small. The log
// lives in "qd_log" beside the program's file (when that cannot be created
// or written, in the user's "$XDG_STATE_HOME/vora/qd_log"), one file per day
// named after the program ("<name>_log<yyyymmdd>.txt"); files dated more than two days
// before today, or after it, are deleted whenever the logger's threshold is
// set. These run on the start-up thread; they read and write the disk and
// report nothing: a directory that cannot be made or a file that cannot be
// deleted only means lost lines or a file left in place.

#include <chrono>
#include <memory>
#include <string>

#include "kx_common/log/logger.h"

namespace kx_common::other_helper {

// Creates the process's logger for the file of `module` (nullptr: the running
// executable), stores it in g_logger, fills the HTTP event log's tables and
// writes the first line. Lines are plain only when `developer_mode` is true
// and `force_hidden` is false. Call once, after the settings are loaded.
void enable_file_log(bool developer_mode, const void* module = nullptr, bool force_hidden = false);

// What enable_file_log does, for the program file at `module_file`, except
// that the logger is handed back instead of being stored in g_logger.
std::unique_ptr<FileLogger> create_file_log(const std::wstring& module_file, bool developer_mode,
                                            bool force_hidden);

// Deletes the dated ".txt" files of the running executable's log directory
// that are not from today, yesterday or the day before (local calendar).
void clean_old_logs();

// The same for the directory `log_dir` (with or without a trailing "/") and
// the given date. Only files directly in the directory whose names end in
// ".txt" are looked at; each is dated by the eight digits after the first
// "log" in its name. A name without "log", with nothing between it and the
// next dot, or whose eight characters there are not a valid date (years 1400
// to 9999) is someone else's file: it is left alone and the pass goes on.
void clean_old_logs(const std::wstring& log_dir, std::chrono::year_month_day today);

// Today's date on the local calendar.
std::chrono::year_month_day local_today();

}  // namespace kx_common::other_helper
