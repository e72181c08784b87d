#pragma once
// Starting and watching the programs the demo drives (nginx, vora-release,
// the launcher): an explicit argument vector and environment, output into a
// file, bounded waits. Touches processes and the disk; any thread may call.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vora_demo {

// Starts `argv[0]` (a path) with `argv` and exactly `env` ("NAME=value"),
// working directory `cwd` (empty: ours), standard output and error appended
// to `output` (empty: /dev/null), standard input from /dev/null. The child
// gets a process group of its own and is sent SIGTERM should this process
// end first. -1 when it cannot be forked; 127 is its exit code when the
// program cannot be run.
pid_t spawn_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::filesystem::path& cwd, const std::filesystem::path& output);

// Waits up to `limit` for the child to end. Its exit code (128 + signal for
// a signal), or -1 when it is still running when the time is up.
int wait_for_exit(pid_t pid, std::chrono::milliseconds limit);

// Runs a program to its end (at most `limit`, then it is killed) and gives
// its exit code (-1 on time-out or failure to start); `output` receives its
// standard output and error.
int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                std::chrono::milliseconds limit, std::string& output);

// The current environment with `overrides` ("NAME=value") replacing or
// adding entries, and `removed` names dropped.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides,
                                          const std::vector<std::string>& removed = {});

// Processes whose executable lies below `dir` (read from /proc), with the
// executable path ("(deleted)" suffix stripped).
struct ProcessInfo {
  pid_t pid;
  std::filesystem::path exe;
};
std::vector<ProcessInfo> processes_running_from(const std::filesystem::path& dir);

}  // namespace vora_demo
