/*
 * Starts child programs with an explicit argument vector and environment, waits for them with a
 * time limit, and finds running processes by where their executable lies. spawn_program forks and
 * execs with input from /dev/null and output appended to a file, and wait_for_exit polls that
 * child. run_program joins the two around a temporary file so the output comes back as a string,
 * and kills the child when time runs out. environment_with builds the environment list that
 * spawn_program takes, and processes_running_from scans /proc.
 */
#include "vora-demo/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vora_demo {
namespace fs = std::filesystem;

pid_t spawn_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const fs::path& cwd, const fs::path& output) {
  // An empty argument vector gives -1, the same result as a failed fork.
  if (argv.empty()) return -1;
  // Everything the child needs is made before fork: between fork and exec it
  // calls only async-signal-safe functions.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string out = output.empty() ? std::string("/dev/null") : output.native();
  const std::string dir = cwd.native();
  const pid_t parent = ::getpid();

  pid_t pid = ::fork();
  // fork returns 0 only in the child, so everything below runs in the child alone.
  if (pid != 0) return pid;  // the parent, or -1
  ::setpgid(0, 0);
  // Ends with us: an interrupted demo or a test killed on time-out leaves no
  // server holding the port.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the parent ended before prctl ran, no death signal will ever come, so the child quits
  // rather than outlive it.
  if (::getppid() != parent) ::_exit(127);
  int in = ::open("/dev/null", O_RDONLY);
  int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The same log descriptor serves as both descriptor 1 and descriptor 2, so output and error
  // interleave in one file, appended after what is already there.
  if (in < 0 || log < 0 || ::dup2(in, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0) ::_exit(127);
  if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(127);
  ::execve(args[0], args.data(), envp.data());
  ::_exit(127);
}

// Polls every 20 ms with WNOHANG, where a result of 0 means still running. A child killed by
// SIGTERM (15) gives 143. A waitpid error also gives -1, the same as a time-out.
int wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                std::chrono::milliseconds limit, std::string& output) {
  output.clear();
  // mkstemp replaces the trailing XXXXXX in place, so `name` then holds the real path. The file is
  // closed at once because the child reopens it by name for appending.
  char name[] = "/tmp/vora-demo-output-XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0) return -1;
  ::close(fd);
  pid_t pid = spawn_program(argv, env, {}, name);
  int code = -1;
  if (pid > 0) {
    code = wait_for_exit(pid, limit);
    if (code == -1) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // The output file is read even when the spawn failed, which leaves `output` empty, and it is
  // removed afterwards.
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  output = text.str();
  ::unlink(name);
  return code;
}

std::vector<std::string> environment_with(const std::vector<std::string>& overrides,
                                          const std::vector<std::string>& removed) {
  // A name is the text before the first '='. An entry without '=' is all name.
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e, name = name_of(entry);
    bool drop = false;
    for (const auto& r : removed) drop = drop || r == name;
    // An inherited entry is dropped whenever an override names it, so each overridden name appears
    // once. The override is then appended at the end.
    for (const auto& o : overrides) drop = drop || name_of(o) == name;
    if (!drop) env.push_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

std::vector<ProcessInfo> processes_running_from(const fs::path& dir) {
  std::vector<ProcessInfo> found;
  std::error_code ec;
  // The trailing '/' keeps "/w/install2/x" from matching a directory "/w/install".
  std::string prefix = fs::weakly_canonical(dir, ec).native();
  if (prefix.empty()) return found;
  if (prefix.back() != '/') prefix += '/';
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    char target[4096];
    // readlink does not add a terminator, so the string is built from the returned length.
    // Processes whose link cannot be read are skipped.
    ssize_t n = ::readlink((it->path() / "exe").c_str(), target, sizeof(target) - 1);
    if (n <= 0) continue;
    std::string exe(target, static_cast<std::size_t>(n));
    // The kernel appends " (deleted)" to the link when the executable file was removed or replaced
    // while running.
    static const std::string kDeleted = " (deleted)";
    if (exe.size() > kDeleted.size() && exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
      exe.resize(exe.size() - kDeleted.size());
    if (exe.compare(0, prefix.size(), prefix) == 0) found.push_back({static_cast<pid_t>(std::stol(name)), exe});
  }
  return found;
}

}  // namespace vora_demo
