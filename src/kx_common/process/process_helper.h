#pragma once
// What the launcher needs to know about and do to other processes: whether a
// program of a given executable name runs, which of several same-named
// processes is the root of their tree, another process's command line and
// executable, starting a program, and terminating processes. Built on /proc
// and posix_spawn; no function keeps state or throws, and any thread may call
// them. Every look-up sees only the current user's processes (same real uid,
// the counterpart of a Windows session), also when run by root: other users'
// programs are never counted, matched or terminated. The process list can
// change between two calls; every function tolerates processes that end
// meanwhile, and entries of /proc that cannot be read (kernel threads,
// zombies) are passed over.

#include <cstdint>
#include <string>
#include <vector>

namespace kx_common::process_helper {

// 0 stands for no process.
using ProcessId = std::uint32_t;

// What create_process reports about the started program. Linux has no
// process or thread handles to hand over; the main thread's id is the
// process id.
struct ProcessInfo {
  ProcessId process_id = 0;
  ProcessId thread_id = 0;
};

// Executable names are the file name of /proc/PID/exe (a replaced or deleted
// executable keeps its name), compared ignoring the case of ASCII letters.

// True when a running process has exactly that executable name. A /proc that
// cannot be read gives false (and an INFO line).
bool process_is_exist(const std::wstring& exe_name);

// Appends, in /proc order, the ids of the processes with that executable name
// and, when `parent` is not 0, that parent. True when at least one was added.
bool list_process_ids(const std::wstring& exe_name, std::vector<ProcessId>& ids,
                      ProcessId parent = 0);

// The parent's id, or -1 when /proc/PID/stat cannot be read.
std::int64_t get_parent_process_id(ProcessId pid);

// Sets `pid` to the first process with that executable name whose parent is
// not itself a process of that name (a process whose parent cannot be read
// counts as a root). Leaves `pid` unchanged when none runs. Always true.
bool find_root_process(const std::wstring& exe_name, ProcessId& pid);

// The process's arguments, argv[0] first; empty when they cannot be read.
std::vector<std::wstring> get_process_arguments(ProcessId pid);
// The same joined into one command line (join_command_line).
std::wstring get_process_command_line(ProcessId pid);

// Full path of the process's executable; empty when it cannot be read.
std::wstring get_process_path(ProcessId pid);

// Starts `application` (empty: the first token of the command line, looked up
// on PATH) with `command_line` split into its argument vector, so the first
// token becomes argv[0]. No shell is involved. The child gets the caller's
// environment, its own session, default signal handling and no file
// descriptors beyond 0-2; `directory` (empty: the caller's) is its working
// directory. True when the program was started and is seen running
// afterwards; on false, errno holds the cause where the system gave one.
bool create_process(const std::wstring& application, const std::wstring& command_line,
                    const std::wstring& directory, ProcessInfo& info);

// Terminates (SIGKILL) one process and waits, at most two seconds, until it
// has gone, so that it no longer counts as running when this returns. Id 0
// gives true at once; false when the process cannot be signalled (gone) or
// belongs to another user.
bool terminate_process(ProcessId pid);

// Terminates every process whose executable name starts with `exe_name_prefix`
// (ignoring case), never the calling process, and waits as above. Processes that cannot be
// signalled are passed over. True unless /proc cannot be read; an empty
// prefix gives true at once.
bool terminate_process(const std::wstring& exe_name_prefix);

// Command lines follow the Windows rules, which the launcher's peers use:
// blanks separate arguments outside double quotes; 2n backslashes before a
// quote give n backslashes and a quote that opens or closes quoting, 2n+1 give
// n backslashes and a literal quote; "" inside quotes is a literal quote.
std::vector<std::wstring> split_command_line(const std::wstring& command_line);
// The inverse: arguments quoted where needed, so that split_command_line gives
// them back unchanged.
std::wstring join_command_line(const std::vector<std::wstring>& args);

}  // namespace kx_common::process_helper
