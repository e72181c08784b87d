#pragma once
// Programs started by tests: a copy of a program under a chosen file name
// (processes are told apart by their executable's name), started with an
// exact argument vector and extra environment, killed and reaped when the
// object goes out of scope. Every wait is bounded. For tests only.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace test_support {

// Runs `body` in a forked child of the test and gives the exit code it
// returned (-1 when the child did not exit normally).
template <typename F>
int exit_code_in_child(F body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  // Starts `program` with exactly `argv` (argv[0] included) in `directory`
  // (empty: the test's), with the test's environment plus `env`, in a process
  // group of its own. On failure pid() is 0.
  static ChildProcess Start(const std::filesystem::path& program, const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& env = {},
                            const std::filesystem::path& directory = {});

  pid_t pid() const { return pid_; }
  // Waits up to `timeout` for the process to end; its exit code, 128 + the
  // signal when it was killed, or -1 on time-out.
  int Wait(std::chrono::milliseconds timeout);
  // SIGKILL to the child's process group (what it started in the group ends
  // too) and reap; nothing when it has already ended.
  void Kill();

 private:
  pid_t pid_ = 0;
};

// A user id that is not ours, for tests of per-user process checks: the
// "nobody" user. Starting programs as it needs root in a user namespace that
// maps it (can_start_as_other_user; tests skip without).
inline constexpr uid_t kOtherUser = 65534;
bool can_start_as_other_user();
// Starts `program` (made reachable and executable for everyone) as kOtherUser
// with `args` after argv[0] (util-linux setpriv, which execs it, so the
// process's executable is `program`). On failure pid() is 0.
ChildProcess start_as_other_user(const std::filesystem::path& program, const std::vector<std::string>& args);

// Copies `source` to `target` (replacing it) and makes it executable.
void copy_program(const std::filesystem::path& source, const std::filesystem::path& target);

// Polls `condition` every 20 ms until it holds or `timeout` has passed.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// True while some process's executable is exactly `path` (not a zombie).
bool program_runs(const std::filesystem::path& path);
// Ids of the live processes whose executable is exactly `path`.
std::vector<pid_t> pids_of_program(const std::filesystem::path& path);
// Kills every live process whose executable is `path` (clean-up of processes
// that the program under test started and the test does not own).
void kill_program(const std::filesystem::path& path);

}  // namespace test_support
