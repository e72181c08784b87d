#include "kx_common/process/process_helper.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "kx_common/log/logger.h"
#include "kx_common/other/path_helper.h"
#include "kx_common/other/string_helper.h"

extern char** environ;

namespace kx_common::process_helper {
namespace {

using string_helper::ansi_to_wide;
using string_helper::wide_to_ansi;

std::string proc_path(ProcessId pid, const char* entry) {
  return "/proc/" + std::to_string(pid) + "/" + entry;
}

// True when the process runs with our real user id, read from the "Uid:"
// line of /proc/PID/status (real, effective, saved, file-system ids). A
// process whose status cannot be read is not ours.
bool same_user(ProcessId pid) {
  std::ifstream in(proc_path(pid, "status"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    long long real = -1;
    return (fields >> real) && real == static_cast<long long>(::getuid());
  }
  return false;
}

// The ids listed in /proc, in its order, of the processes of our own user
// (same real uid): the machine is shared, and other users' launchers,
// updater copies and clients are none of ours to count or terminate, as a
// Windows session sees only its own. nullopt when /proc cannot be read.
std::optional<std::vector<ProcessId>> snapshot() {
  DIR* dir = ::opendir("/proc");
  if (!dir) return std::nullopt;
  std::vector<ProcessId> ids;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (*name < '1' || *name > '9') continue;
    char* end = nullptr;
    unsigned long value = std::strtoul(name, &end, 10);
    if (*end != '\0' || value > UINT32_MAX) continue;
    const auto pid = static_cast<ProcessId>(value);
    if (same_user(pid)) ids.push_back(pid);
  }
  ::closedir(dir);
  return ids;
}

// Target of /proc/PID/exe without the kernel's " (deleted)" mark; empty when
// it cannot be read (no permission, kernel thread, zombie, gone).
std::string exe_path(ProcessId pid) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(proc_path(pid, "exe").c_str(), buffer, sizeof(buffer));
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof(buffer)) return {};
  std::string path(buffer, static_cast<std::size_t>(n));
  static const std::string kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() &&
      path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    path.resize(path.size() - kDeleted.size());
  return path;
}

std::wstring exe_name(ProcessId pid) {
  std::string path = exe_path(pid);
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return ansi_to_wide(path.substr(slash + 1));
}

// State letter and parent id from /proc/PID/stat. The command name in
// parentheses may itself hold blanks and parentheses, so parsing starts after
// the last ")".
bool read_stat(ProcessId pid, char& state, std::int64_t& parent) {
  std::ifstream in(proc_path(pid, "stat"));
  std::string line;
  if (!std::getline(in, line)) return false;
  auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 1));
  long long ppid = -1;
  if (!(rest >> state >> ppid) || ppid < 0) return false;
  parent = ppid;
  return true;
}

bool is_running(ProcessId pid) {
  char state = 0;
  std::int64_t parent = 0;
  return read_stat(pid, state, parent) && state != 'Z' && state != 'X';
}

void append_backslashes(std::wstring& out, std::size_t count) { out.append(count, L'\\'); }

// SIGKILL is delivered at once but the process takes a moment to go; waits
// (at most two seconds) until it has gone or is a zombie, so that a caller
// that asks right afterwards whether the program runs gets a true answer.
void kill_and_wait(ProcessId pid) {
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  for (int i = 0; i < 200 && is_running(pid); ++i) ::usleep(10 * 1000);
}

}  // namespace

bool process_is_exist(const std::wstring& name) {
  auto ids = snapshot();
  if (!ids) {
    LOG_INFO("process_is_exist error");
    return false;
  }
  for (ProcessId pid : *ids)
    if (string_helper::equals_ignore_case(exe_name(pid), name)) return true;
  return false;
}

bool list_process_ids(const std::wstring& name, std::vector<ProcessId>& ids, ProcessId parent) {
  auto all = snapshot();
  if (!all) return false;
  bool added = false;
  for (ProcessId pid : *all) {
    if (!string_helper::equals_ignore_case(exe_name(pid), name)) continue;
    if (parent != 0 && get_parent_process_id(pid) != static_cast<std::int64_t>(parent)) continue;
    ids.push_back(pid);
    added = true;
  }
  return added;
}

std::int64_t get_parent_process_id(ProcessId pid) {
  char state = 0;
  std::int64_t parent = -1;
  return read_stat(pid, state, parent) ? parent : -1;
}

bool find_root_process(const std::wstring& name, ProcessId& pid) {
  std::vector<ProcessId> ids;
  if (!list_process_ids(name, ids)) return true;
  for (ProcessId candidate : ids) {
    std::int64_t parent = get_parent_process_id(candidate);
    bool parent_listed = false;
    for (ProcessId other : ids)
      if (static_cast<std::int64_t>(other) == parent) parent_listed = true;
    if (!parent_listed) {
      pid = candidate;
      break;
    }
  }
  return true;
}

std::vector<std::wstring> get_process_arguments(ProcessId pid) {
  std::ifstream in(proc_path(pid, "cmdline"), std::ios::binary);
  if (!in) return {};
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::wstring> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(ansi_to_wide(raw.substr(start, end - start)));
    start = end + 1;
  }
  return args;
}

std::wstring get_process_command_line(ProcessId pid) { return join_command_line(get_process_arguments(pid)); }

std::wstring get_process_path(ProcessId pid) { return ansi_to_wide(exe_path(pid)); }

bool create_process(const std::wstring& application, const std::wstring& command_line,
                    const std::wstring& directory, ProcessInfo& info) {
  info = ProcessInfo{};
  std::vector<std::string> args;
  for (const auto& arg : split_command_line(command_line)) args.push_back(wide_to_ansi(arg));
  std::string program = application.empty() ? (args.empty() ? std::string() : args.front())
                                            : wide_to_ansi(application);
  if (program.empty()) {
    errno = ENOENT;
    return false;
  }
  if (args.empty()) args.push_back(program);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  // Nothing of the launcher's leaks into the child: no descriptors beyond the
  // standard three, no blocked or ignored signals, and a session of its own,
  // so the client outlives the launcher and its terminal.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string dir = wide_to_ansi(directory);
  if (!dir.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = application.empty()
               ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
               : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    return false;
  }
  info.process_id = static_cast<ProcessId>(pid);
  info.thread_id = static_cast<ProcessId>(pid);
  if (!is_running(info.process_id)) {
    errno = ESRCH;
    return false;
  }
  return true;
}

bool terminate_process(ProcessId pid) {
  if (pid == 0) return true;
  if (!same_user(pid) || ::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  LOG_DEBUG(L"terminate_process_by_id = %s", get_process_path(pid).c_str());
  kill_and_wait(pid);
  return true;
}

bool terminate_process(const std::wstring& prefix) {
  if (prefix.empty()) return true;
  auto all = snapshot();
  if (!all || all->empty()) return false;
  const auto self = static_cast<ProcessId>(::getpid());
  std::vector<ProcessId> killed;
  for (ProcessId pid : *all) {
    if (pid == self || !string_helper::starts_with_ignore_case(exe_name(pid), prefix)) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0) continue;
    LOG_DEBUG(L"terminate_process = %s", prefix.c_str());
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    killed.push_back(pid);
  }
  for (ProcessId pid : killed) kill_and_wait(pid);
  return true;
}

std::vector<std::wstring> split_command_line(const std::wstring& line) {
  std::vector<std::wstring> args;
  std::wstring current;
  bool in_arg = false;
  bool quoted = false;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    wchar_t c = line[i];
    if (c == L'\\') {
      std::size_t j = i;
      while (j < n && line[j] == L'\\') ++j;
      std::size_t count = j - i;
      in_arg = true;
      if (j < n && line[j] == L'"') {
        append_backslashes(current, count / 2);
        if (count % 2 == 1) {
          current.push_back(L'"');
          ++j;
        }
      } else {
        append_backslashes(current, count);
      }
      i = j;
    } else if (c == L'"') {
      in_arg = true;
      if (quoted && i + 1 < n && line[i + 1] == L'"') {
        current.push_back(L'"');
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
    } else if ((c == L' ' || c == L'\t') && !quoted) {
      if (in_arg) args.push_back(std::move(current));
      current.clear();
      in_arg = false;
      ++i;
    } else {
      current.push_back(c);
      in_arg = true;
      ++i;
    }
  }
  if (in_arg) args.push_back(std::move(current));
  return args;
}

std::wstring join_command_line(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (const auto& arg : args) {
    if (!line.empty()) line.push_back(L' ');
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
      line += arg;
      continue;
    }
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled, and the quote escaped.
      append_backslashes(line, c == L'"' ? backslashes * 2 + 1 : backslashes);
      backslashes = 0;
      line.push_back(c);
    }
    // Backslashes before the closing quote are doubled too.
    append_backslashes(line, backslashes * 2);
    line.push_back(L'"');
  }
  return line;
}

}  // namespace kx_common::process_helper
