/*
 * Helpers for tests that run outside programs. ChildProcess owns one spawned pid, started by
 * posix_spawn in a new process group. Either Wait reaps that pid, or Kill kills the group and
 * reaps it; Kill also runs from the destructor and from move-assignment. A move leaves the source
 * with pid 0, so only one object ever reaps a child. start_as_other_user wraps Start with setpriv,
 * and the /proc scan in pids_of_program finds processes by executable path for program_runs and
 * kill_program.
 */
#include "support/child_process.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace test_support {

// The moved-from object gets pid 0, so its destructor's Kill does nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = 0; }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child this object already owns is killed and reaped first, so it is not left running
    // with no owner.
    Kill();
    pid_ = other.pid_;
    other.pid_ = 0;
  }
  return *this;
}

ChildProcess::~ChildProcess() { Kill(); }

ChildProcess ChildProcess::Start(const std::filesystem::path& program, const std::vector<std::string>& argv,
                                 const std::map<std::string, std::string>& env,
                                 const std::filesystem::path& directory) {
  std::vector<std::string> env_text;
  // An inherited entry whose name env overrides is dropped and env's entries are appended, so each
  // name appears once and carries env's value. Entries without '=' are kept as they are.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos && env.count(entry.substr(0, eq))) continue;
    env_text.push_back(entry);
  }
  for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // posix_spawn takes non-const char*, so argv is copied into local strings that outlive the call.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  // A process group of its own, so that Kill also ends what the child started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Process group 0 together with POSIX_SPAWN_SETPGROUP makes the child's group id equal its pid,
  // which is the group that Kill's kill(-pid_) targets.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  ChildProcess child;
  pid_t pid = 0;
  // On failure pid_ stays 0, which Wait and Kill treat as no child.
  if (posix_spawn(&pid, program.c_str(), &actions, &attr, argp.data(), envp.data()) == 0)
    child.pid_ = pid;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

bool can_start_as_other_user() {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) return false;
  // In a user namespace (an unprivileged test run) root may not become a user
  // id that the namespace does not map.
  std::ifstream map("/proc/self/uid_map");
  // Each uid_map line reads "inside outside count". For example, "0 100000 65536" maps 65534,
  // because 65534 - 0 < 65536. The subtraction form avoids overflowing inside + count.
  for (unsigned long inside = 0, outside = 0, count = 0; map >> inside >> outside >> count;)
    if (kOtherUser >= inside && kOtherUser - inside < count) return true;
  return false;
}

ChildProcess start_as_other_user(const std::filesystem::path& program, const std::vector<std::string>& args) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Adds search permission on each ancestor, stopping before the root, so the other user can reach
  // the program; errors are ignored through ec.
  for (fs::path dir = program.parent_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path())
    fs::permissions(dir, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add, ec);
  fs::permissions(program, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add, ec);
  const std::string id = std::to_string(kOtherUser);
  // "--" ends setpriv's own options, so program arguments that begin with '-' reach the program.
  std::vector<std::string> argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--",
                                   program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return ChildProcess::Start("/usr/bin/setpriv", argv);
}

// Polls with WNOHANG every 10 ms. Exit 3 gives 3, and SIGKILL (9) gives 137. On time-out pid_ is
// kept, so the destructor can still kill and reap the child.
int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ == 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = 0;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (r < 0) {
      pid_ = 0;
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::Kill() {
  if (pid_ == 0) return;
  // The whole group is signalled first, then the pid itself in case it left the group; the
  // blocking waitpid then reaps it.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = 0;
}

void copy_program(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  // Sets the mode outright rather than adding to it: owner rwx, group r-x, nothing for others.
  std::filesystem::permissions(target, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<pid_t> pids_of_program(const std::filesystem::path& path) {
  std::vector<pid_t> pids;
  std::error_code ec;
  // The canonical form lets a path given through symlinks or ".." compare equal to the resolved
  // /proc/PID/exe target.
  auto wanted = std::filesystem::weakly_canonical(path, ec);
  DIR* dir = opendir("/proc");
  if (!dir) return pids;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    std::string base = std::string("/proc/") + entry->d_name;
    char buffer[PATH_MAX];
    ssize_t n = readlink((base + "/exe").c_str(), buffer, sizeof(buffer) - 1);
    if (n <= 0) continue;
    if (std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n))) != wanted) continue;
    std::ifstream stat(base + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name in /proc/PID/stat sits in parentheses and may itself contain ')' or spaces,
    // so the last ')' is used; the state letter follows it after one space.
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') continue;
    pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(dir);
  return pids;
}

bool program_runs(const std::filesystem::path& path) { return !pids_of_program(path).empty(); }

void kill_program(const std::filesystem::path& path) {
  for (pid_t pid : pids_of_program(path)) kill(pid, SIGKILL);
  // SIGKILL is delivered asynchronously, so this waits up to 5 s until no live process with that
  // executable remains.
  wait_until([&] { return !program_runs(path); }, std::chrono::seconds(5));
}

}  // namespace test_support
