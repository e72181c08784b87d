/*
 * Runs an end-to-end demo of the update flow. It builds four sample releases, publishes them with
 * vora-release into a web directory that nginx serves on loopback, and starts the installed
 * launcher in an isolated home directory, checking what it downloaded, which processes ran, which
 * window and page it showed, the installed files and the client's start. Demo owns a State that
 * carries counters from step to step: releases published, client report lines seen, launcher log
 * bytes read and requests taken from the server. Prepare must succeed first, and each step builds
 * on the install the step before left, which is why RunAll stops at the first failure.
 */
#include "vora-demo/demo.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "kx_common/log/log_reader.h"
#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"
#include "vora-demo/child_process.h"
#include "vora-demo/nginx_server.h"

namespace vora_demo {
namespace fs = std::filesystem;
namespace {

// Names the files take in the install directory. A successful update run goes launcher, then
// updater copy, then launcher, and a step fails if the updater copy is left behind.
constexpr char kLauncher[] = "divedezavaduded.exe";
constexpr char kUpdaterCopy[] = "__update__.exe";
constexpr char kClient[] = "runvane.exe";
constexpr char kRuntimeFolder[] = "vora_cef";  // below the local application data folder

// One release of the sample product: its files by name (relative, "/").
struct Release {
  int version = 0;
  std::string notes;
  fs::path product_dir;
  fs::path runtime_dir;
  // Name -> MD5 hex of the file as written. ChangedFiles and CheckInstalled compare against these
  // maps.
  std::map<std::string, std::string> product;  // name -> MD5
  // The same map for the runtime files, relative to the release's runtime directory.
  std::map<std::string, std::string> runtime;
};

// CheckInstalled treats an empty digest as a missing file.
std::string md5_of_file(const fs::path& path) {
  return kx_common::string_helper::wide_to_utf8(kx_common::file_md5_hex(path.wstring()));
}

// Deterministic filler bytes, so each run publishes the same sample.
std::string pattern(unsigned seed, std::size_t size) {
  std::string bytes(size, '\0');
  // Three shift-xor steps advance the state, and each byte becomes a lowercase letter from x % 26.
  // For seed 0, x starts at 1, becomes 8193, then 8193, then 270369, and 270369 % 26 = 21 gives
  // 'v'.
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>('a' + x % 26);
  }
  return bytes;
}

// Missing parent directories are created first. Any failure, including one from that step, shows
// up as a failed stream. The mode is set explicitly, so the launcher and client get 0755 whatever
// the umask is.
bool write_file(const fs::path& path, const std::string& bytes, bool executable = false) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return false;
  return ::chmod(path.c_str(), executable ? 0755 : 0644) == 0;
}

// A file that cannot be opened gives an empty string. CheckClientStarted relies on this before the
// client has written its report.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// For example, join({"a", "b"}, ", ") gives "a, b", and an empty list gives "".
std::string join(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : separator) + item;
  return out;
}

}  // namespace

// Everything the steps share. Paths are absolute and fixed by the constructor, and the counters
// below let each step look only at what happened since the step before.
struct Demo::State {
  DemoOptions options;
  NginxServer server;
  std::string url_path;  // path part of the base URL, "/" or "/prefix/"
  fs::path www, sample, install, home, runtime_dir, snapshots, logs;
  std::vector<Release> releases;  // the sample's releases, oldest first
  int published = 0;              // how many of them are published
  // Number of the running step. It names the snapshot directory and launcher output file, and
  // heads the narration.
  int step = 0;
  std::size_t report_lines = 0;   // lines of the client's report already seen
  std::map<fs::path, std::uintmax_t> log_offsets;  // bytes of each launcher log already read

  // Narration is optional. With no stream set, nothing is printed.
  void Say(const std::string& line) {
    if (options.narration) *options.narration << line << std::endl;
  }

  fs::path Bin(const char* name) const { return options.build_dir / "bin" / name; }
  // Releases are signed: the launcher is the one the build made with the key
  // pair it generated for tests and the demo, and vora-release signs with it.
  fs::path SignedLauncher() const { return options.build_dir / "tests" / "divedezavaduded_test_key.exe"; }
  fs::path SigningKey() const { return options.build_dir / "generated" / "test_keys" / "update_key.pem"; }

  // The sample product: a launcher and client (the built ones), data, and a
  // runtime directory. Each later release changes a few files.
  bool MakeSample(std::string& error) {
    // Prepare has already checked that both files can be read, so these are the built programs'
    // bytes.
    const std::string launcher = read_file(SignedLauncher());
    const std::string client = read_file(Bin(kClient));
    struct Spec {
      int version;
      const char* notes;
      std::string launcher;  // the launcher the release ships
      std::string readme;
      unsigned level2_seed;
      std::string strings;
    };
    // A rebuilt launcher differs in its bytes; an ELF file runs the same with
    // data after its end, so a marker stands in for the rebuild.
    const std::vector<Spec> specs = {
        {1811, "首个版本：欢迎使用 Vora。", launcher, "Vora sample product, release 1811\n", 2,
         "strings of release 1811\n"},
        {1812, "版本 1812\n- 新的关卡数据\n- 更新了运行库的中文资源", launcher,
         "Vora sample product, release 1812\n", 3, "strings of release 1812\n"},
        {1813, "版本 1813：启动器更新。", launcher + "\nvora-demo launcher rebuild 1813\n",
         "Vora sample product, release 1813\n", 3, "strings of release 1812\n"},
        {1814, "版本 1814", launcher + "\nvora-demo launcher rebuild 1813\n", "Vora sample product, release 1814\n", 3,
         "strings of release 1812\n"},
    };
    // Each release differs from the one before. 1812 changes the readme, level2.dat (seed 3) and
    // the runtime zh-CN.pak; 1813 changes the readme and the launcher; 1814 changes only the
    // readme. ChangedFiles turns these differences into the expected downloads.
    for (const Spec& spec : specs) {
      Release release;
      release.version = spec.version;
      release.notes = spec.notes;
      const fs::path dir = sample / std::to_string(spec.version);
      release.product_dir = dir / "product";
      release.runtime_dir = dir / "runtime";
      // The bool is the execute bit given to write_file: true for the launcher and client, false
      // for data.
      const std::map<std::string, std::pair<std::string, bool>> product = {
          {kLauncher, {spec.launcher, true}},
          {kClient, {client, true}},
          {"data/readme.txt", {spec.readme, false}},
          {"data/levels/level1.dat", {pattern(1, 64 * 1024), false}},
          {"data/levels/level2.dat", {pattern(spec.level2_seed, 128 * 1024), false}},
          {"res/lang/zh-CN.txt", {"欢迎使用 Vora\n", false}},
      };
      const std::map<std::string, std::string> runtime = {
          {"cef/libcef.so", pattern(7, 32 * 1024)},
          {"cef/locales/zh-CN.pak", spec.strings},
      };
      for (const auto& [name, content] : product) {
        if (!write_file(release.product_dir / name, content.first, content.second)) {
          error = "cannot write the sample product in " + release.product_dir.native();
          return false;
        }
        // The digest is taken from the written file rather than from the string, so it is computed
        // the same way as the one CheckInstalled later takes from the install.
        release.product[name] = md5_of_file(release.product_dir / name);
      }
      for (const auto& [name, content] : runtime) {
        if (!write_file(release.runtime_dir / name, content)) {
          error = "cannot write the sample runtime files in " + release.runtime_dir.native();
          return false;
        }
        release.runtime[name] = md5_of_file(release.runtime_dir / name);
      }
      releases.push_back(std::move(release));
    }
    return true;
  }

  // Publishes the next release of the sample with the vora-release command.
  bool PublishNext(StepResult& result) {
    // Requires published < releases.size(). FirstStart, NewerRelease, LauncherRelease and
    // TamperedList each call this once, which uses exactly the four releases.
    const Release& release = releases[published];
    const std::vector<std::string> argv = {
        Bin("vora-release").native(), "--product", release.product_dir.native(), "--runtime",
        release.runtime_dir.native(), "--release", std::to_string(release.version), "--base-url",
        options.base_url, "--out", www.native(), "--announce", "--notes", release.notes,
        "--sign-key", SigningKey().native()};
    std::string output;
    // The publisher inherits our environment unchanged and gets five minutes. A time-out shows as
    // exit -1.
    int code = run_program(argv, environment_with({}), std::chrono::minutes(5), output);
    if (code != 0) {
      result.failures.push_back("vora-release failed (exit " + std::to_string(code) + "): " + output);
      return false;
    }
    // Counted only on success, so Current() always names a release that is really on the server.
    ++published;
    result.facts.push_back("published release " + std::to_string(release.version) + " with vora-release");
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) result.facts.push_back("  " + line);
    return true;
  }

  // Valid only after at least one release was published.
  const Release& Current() const { return releases[published - 1]; }

  // HOME and the XDG directories all point into work/home, so the launcher puts its runtime in
  // home/.local/share/vora_cef, which is exactly runtime_dir.
  std::vector<std::string> LauncherEnvironment(const fs::path& snapshot_dir) const {
    std::vector<std::string> set = {
        "HOME=" + home.native(),
        "XDG_DATA_HOME=" + (home / ".local/share").native(),
        "XDG_CONFIG_HOME=" + (home / ".config").native(),
        "XDG_CACHE_HOME=" + (home / ".cache").native(),
        "XDG_RUNTIME_DIR=" + (home / "run").native(),
        "XDG_DATA_DIRS=" + (home / "system-share").native(),
    };
    std::vector<std::string> removed;
    // Headless runs drop the display variables so no window reaches a real screen. The launcher is
    // told where to save the pages it draws.
    if (options.headless) {
      set.push_back("VORA_HEADLESS=1");
      set.push_back("VORA_SNAPSHOT_DIR=" + snapshot_dir.native());
      removed = {"DISPLAY", "WAYLAND_DISPLAY"};
    }
    return environment_with(set, removed);
  }

  // Starts the launcher as a desktop entry would and waits until it, its
  // updater copy and the launcher the copy starts have all ended.
  bool RunLauncher(StepResult& result, fs::path& snapshot_dir) {
    snapshot_dir = snapshots / ("step" + std::to_string(step));
    std::error_code ec;
    fs::create_directories(snapshot_dir, ec);
    const fs::path output = logs / ("step" + std::to_string(step) + "-launcher.out");
    const auto started = std::chrono::steady_clock::now();
    // One deadline covers both the wait for the launcher and the wait for the processes it
    // started.
    const auto deadline = started + std::chrono::seconds(options.step_timeout_seconds);
    // An absolute program path with the install directory as working directory, as a desktop entry
    // starts it.
    pid_t pid = spawn_program({(install / kLauncher).native()}, LauncherEnvironment(snapshot_dir), install, output);
    if (pid <= 0) {
      result.failures.push_back("cannot start " + (install / kLauncher).native());
      return false;
    }
    // On time-out the launcher is killed and reaped for up to 5 s, and the step stops there.
    int code = wait_for_exit(pid, std::chrono::seconds(options.step_timeout_seconds));
    if (code == -1) {
      ::kill(pid, SIGKILL);
      wait_for_exit(pid, std::chrono::seconds(5));
      result.failures.push_back("the launcher did not end within " + std::to_string(options.step_timeout_seconds) + " s");
      return false;
    }
    // A nonzero exit is recorded as a failure, but the wait for the rest still runs so later
    // checks see a settled install.
    if (code != 0) result.failures.push_back("the launcher ended with exit code " + std::to_string(code));
    // The updater copy and the launcher it starts are not our children, so they cannot be waited
    // for; /proc is polled instead. The client is left out, so a client that is still running does
    // not hold up the step.
    for (;;) {
      std::vector<std::string> left;
      for (const auto& process : processes_running_from(install)) {
        std::string name = process.exe.filename().native();
        if (name != kClient) left.push_back(name + " (pid " + std::to_string(process.pid) + ")");
      }
      if (left.empty()) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        result.failures.push_back("still running after " + std::to_string(options.step_timeout_seconds) +
                                  " s: " + join(left, ", "));
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Printed with one decimal, so 2.345 s reads "2.3".
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::ostringstream took;
    took.precision(1);
    took << std::fixed << seconds;
    result.facts.push_back("ran " + (install / kLauncher).native() + "; every launcher process ended after " +
                           took.str() + " s");
    return true;
  }

  // What the server was asked for since the last call, summarised: the
  // version checks, and the release files downloaded (paths below the base).
  std::set<std::string> ReportRequests(StepResult& result) {
    std::set<std::string> downloads;
    int checks = 0, lists = 0, signatures = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nginx logs just after answering
    for (const ServedRequest& request : server.TakeRequests()) {
      // The base URL's path is stripped: with url_path "/prefix/",
      // "/prefix/releases/1812/update.xml" becomes "releases/1812/update.xml". Requests outside
      // the prefix keep their full path.
      std::string path = request.path.rfind(url_path, 0) == 0 ? request.path.substr(url_path.size()) : request.path;
      if (path == "kq-version/version/upgrade") {
        ++checks;
        // Only the first version check is reported in detail; the rest are just counted.
        if (checks == 1)
          result.facts.push_back("version check: " + request.method + " " + request.path + "?" + request.query +
                                 " -> " + std::to_string(request.status));
      } else if (path.size() > 11 && path.compare(path.size() - 11, 11, "/update.xml") == 0) {
        ++lists;
      } else if (path.size() > 15 && path.compare(path.size() - 15, 15, "/update.xml.sig") == 0) {
        ++signatures;
      } else if (request.method == "GET") {
        if (request.status != 200 && request.status != 206)
          result.facts.push_back("server answered " + std::to_string(request.status) + " for " + request.path);
        else
          downloads.insert(path);
      }
    }
    result.facts.push_back(std::to_string(checks) + " version check(s), " + std::to_string(lists) +
                           " update-list fetch(es), " + std::to_string(signatures) + " signature fetch(es)");
    if (downloads.empty()) result.facts.push_back("downloaded nothing");
    for (const auto& path : downloads) result.facts.push_back("downloaded " + path);
    return downloads;
  }

  // Every file of the current release is in place with its MD5.
  void CheckInstalled(StepResult& result, int back = 0) {
    // `back` selects an earlier release, for a step whose update must have been refused. published
    // - 1 - back must not be negative.
    const Release& release = releases[published - 1 - back];
    int good = 0;
    for (const auto& [name, md5] : release.product) {
      std::string found = md5_of_file(install / name);
      if (found == md5) ++good;
      else result.failures.push_back("install/" + name + (found.empty() ? " is missing" : " is not the file of release " + std::to_string(release.version)));
    }
    for (const auto& [name, md5] : release.runtime) {
      std::string found = md5_of_file(runtime_dir / name);
      if (found == md5) ++good;
      else result.failures.push_back("runtime/" + name + (found.empty() ? " is missing" : " is not the file of release " + std::to_string(release.version)));
    }
    for (const auto& [name, md5] : release.product) {
      (void)md5;
      struct stat info {};
      // Only the owner's execute bit (0100) is checked, and only for the launcher and client. A
      // file that cannot be stat-ed was already reported above.
      if ((name == kLauncher || name == kClient) && ::stat((install / name).c_str(), &info) == 0 &&
          (info.st_mode & 0100) == 0)
        result.failures.push_back("install/" + name + " lost its execute permission");
    }
    // Every sample release has 6 product files and 2 runtime files, so a full match reads "8 of
    // 8".
    result.facts.push_back(std::to_string(good) + " of " + std::to_string(release.product.size() + release.runtime.size()) +
                           " files match release " + std::to_string(release.version) + " (product in " +
                           install.native() + ", runtime in " + runtime_dir.native() + ")");
  }

  void CheckDownloads(StepResult& result, const std::set<std::string>& downloads,
                      const std::set<std::string>& expected) {
    // Sets are compared exactly, so an extra download fails the step as surely as a missing one.
    if (downloads != expected) {
      std::vector<std::string> want(expected.begin(), expected.end());
      result.failures.push_back("expected to download exactly: " + (want.empty() ? std::string("nothing") : join(want, ", ")));
    }
  }

  // The files a launcher on release `from` needs for the current release:
  // those whose MD5 differs, each on its own.
  std::set<std::string> ChangedFiles(const Release& from) const {
    // A file also counts as changed when `from` lacks it. From 1811 to 1812 this gives
    // releases/1812/files/ followed by product/data/levels/level2.dat, product/data/readme.txt and
    // runtime/cef/locales/zh-CN.pak.
    const Release& to = Current();
    const std::string base = "releases/" + std::to_string(to.version) + "/files/";
    std::set<std::string> changed;
    for (const auto& [name, md5] : to.product)
      if (from.product.count(name) == 0 || from.product.at(name) != md5) changed.insert(base + "product/" + name);
    for (const auto& [name, md5] : to.runtime)
      if (from.runtime.count(name) == 0 || from.runtime.at(name) != md5) changed.insert(base + "runtime/" + name);
    return changed;
  }

  // What the launcher's logs tell of this step: the processes that ran,
  // oldest first (each process's first line comes from the log set-up), and
  // those that opened a window (the window kit logs its backend). Program
  // names and pids come from each line's header.
  struct LogDigest {
    std::vector<std::pair<std::string, std::string>> runs;     // program, pid
    std::vector<std::pair<std::string, std::string>> windows;  // program, pid
    std::vector<std::string> errors;                           // ERROR and FATAL lines, deciphered
  };

  // log_offsets keeps how many bytes of each file earlier steps consumed, so each call sees only
  // the lines written since. The offset counts each line plus its newline.
  LogDigest ReadLogs() {
    std::vector<std::tuple<std::string, std::string, std::string>> starts, windows;  // time, program, pid
    LogDigest digest;
    std::error_code ec;
    for (fs::directory_iterator it(install / "qd_log", ec), end; !ec && it != end; it.increment(ec)) {
      std::ifstream in(it->path(), std::ios::binary);
      std::uintmax_t& offset = log_offsets[it->path()];
      in.seekg(static_cast<std::streamoff>(offset));
      kx_common::LogLineReader reader;
      for (std::string raw; std::getline(in, raw);) {
        offset += raw.size() + 1;
        // LogLineReader gives each line its level, kind and readable text. ERROR and FATAL lines
        // are kept whatever their kind.
        const auto read = reader.Read(raw);
        const std::string& line = read.text;
        if (read.level == "ERROR" || read.level == "FATAL") digest.errors.push_back(line);
        const bool start = line.find("enable_file_log]") != std::string::npos;
        const bool window = line.find("windows shown on X display") != std::string::npos ||
                            line.find("windows run headless") != std::string::npos;
        using Kind = kx_common::LogLineReader::Kind;
        // Only start and window lines of the plain or hidden kinds go on to have their header
        // parsed.
        if ((!start && !window) || (read.kind != Kind::kPlain && read.kind != Kind::kHidden)) continue;
        // [program][ INFO][date time][tid  N][file][function][line] message
        std::vector<std::string> fields;
        // Takes at most four leading bracketed fields. "[runvane][ INFO][T][tid  42] ..." gives
        // "runvane", " INFO", "T" and "tid  42", and the pid becomes "42" once the spaces after
        // "tid" are dropped.
        for (std::size_t at = 0; fields.size() < 4 && at < line.size() && line[at] == '[';) {
          std::size_t close = line.find(']', at);
          if (close == std::string::npos) break;
          fields.push_back(line.substr(at + 1, close - at - 1));
          at = close + 1;
        }
        if (fields.size() < 4 || fields[3].rfind("tid", 0) != 0) continue;
        std::string pid = fields[3].substr(3);
        pid.erase(0, pid.find_first_not_of(' '));
        (start ? starts : windows).emplace_back(fields[2], fields[0] + ".exe", pid);
      }
    }
    // The tuples sort by time text first, then program and pid, which merges lines from several
    // log files into one ordered list.
    for (auto* list : {&starts, &windows}) {
      std::sort(list->begin(), list->end());
      for (const auto& [time, program, pid] : *list)
        (list == &starts ? digest.runs : digest.windows).emplace_back(program, pid);
    }
    return digest;
  }

  // For example, {("a.exe", "5"), ("b.exe", "6")} gives "a.exe (pid 5) -> b.exe (pid 6)".
  static std::string process_list(const std::vector<std::pair<std::string, std::string>>& processes) {
    std::vector<std::string> shown;
    for (const auto& [program, pid] : processes) shown.push_back(program + " (pid " + pid + ")");
    return join(shown, " -> ");
  }

  // Compares the whole ordered list of program names. An update through the updater copy must log
  // exactly launcher, updater copy, launcher; otherwise the launcher alone.
  void CheckRuns(StepResult& result, const LogDigest& logs, bool through_updater_copy) {
    std::vector<std::string> names;
    for (const auto& run : logs.runs) names.push_back(run.first);
    result.facts.push_back("launcher runs: " + (names.empty() ? std::string("none logged") : process_list(logs.runs)));
    const std::vector<std::string> expected =
        through_updater_copy ? std::vector<std::string>{kLauncher, kUpdaterCopy, kLauncher}
                             : std::vector<std::string>{kLauncher};
    if (names != expected)
      result.failures.push_back("expected the runs " + join(expected, " -> ") +
                                (through_updater_copy ? " (the updater copy takes over and starts the updated launcher)"
                                                      : " (no updater copy)"));
  }

  // Which process opened a window and, in headless runs, which page it
  // showed: the headless backend saves each page it draws ("page0" is the
  // update page, "page1" the launch page). `page` -1: no window at all.
  void CheckWindow(StepResult& result, const LogDigest& logs, const fs::path& dir, int page,
                   bool through_updater_copy) {
    // Indexed by `page`, so only 0 and 1 may reach it.
    static const char* kPageNames[] = {"the update page (update type 1)", "the launch page (update type 3)"};
    if (logs.windows.empty()) result.facts.push_back("no window was opened");
    else result.facts.push_back("window opened by " + process_list(logs.windows));
    if (page < 0) {
      if (!logs.windows.empty()) result.failures.push_back("a window was opened although nothing was to update");
      return;
    }
    // Whichever process runs the update must be the one that opens the single window.
    const std::string opener = through_updater_copy ? kUpdaterCopy : kLauncher;
    if (logs.windows.size() != 1 || logs.windows[0].first != opener)
      result.failures.push_back("expected one window, opened by " + opener);
    if (page == 0) {
      std::string notes = Current().notes;
      // Newlines become " / " so the notes fit on one line: "版本 1812\n- 新的关卡数据" reads "版本 1812 / -
      // 新的关卡数据".
      for (std::size_t at; (at = notes.find('\n')) != std::string::npos;) notes.replace(at, 1, " / ");
      result.facts.push_back("the release notes of the version answer: \"" + notes + "\"");
    }
    // With a real display the page cannot be inspected, so only a fact is recorded, with no
    // failure.
    if (!options.headless) {
      result.facts.push_back(std::string("expected ") + kPageNames[page] +
                             " on the display (pages are checked in headless runs)");
      return;
    }
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().native());
    std::sort(names.begin(), names.end());
    std::set<int> pages;
    for (const auto& name : names) {
      // Snapshot names are matched on "-page0." and "-page1.", so several drawings of one page
      // count once.
      if (name.find("-page0.") != std::string::npos) pages.insert(0);
      if (name.find("-page1.") != std::string::npos) pages.insert(1);
    }
    for (int shown : pages) result.facts.push_back(std::string("page shown: ") + kPageNames[shown]);
    for (const auto& name : names) result.facts.push_back("  drawn: " + (dir / name).native());
    // The pages drawn must be exactly the expected one. An extra page fails as surely as a missing
    // one.
    if (pages != std::set<int>{page})
      result.failures.push_back(std::string("expected ") + kPageNames[page] + " and no other page");
  }

  // The stand-in client appends one line per start to runvane_report.txt
  // beside itself: "valid ..." when its start data checked out. Exactly one
  // new valid line must appear.
  void CheckClientStarted(StepResult& result) {
    // Waits up to 10 s for the client's first new line, then takes the whole report. report_lines
    // advances, so the next step counts only its own lines.
    const fs::path report = install / "runvane_report.txt";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> fresh;
    for (;;) {
      std::istringstream lines(read_file(report));
      std::vector<std::string> all;
      for (std::string line; std::getline(lines, line);) all.push_back(line);
      // With report_lines 2 and three lines in the file, only the third is fresh. min keeps a
      // report shorter than before from going out of range.
      fresh.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(report_lines, all.size())), all.end());
      if (!fresh.empty() || std::chrono::steady_clock::now() >= deadline) {
        report_lines = all.size();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (const auto& line : fresh) result.facts.push_back("client report: " + line);
    // Exactly one new line must appear, and it must start with "valid ".
    if (fresh.empty()) result.failures.push_back("the client was not started (no new line in " + report.native() + ")");
    else if (fresh.size() > 1) result.failures.push_back("the client was started " + std::to_string(fresh.size()) + " times");
    else if (fresh[0].rfind("valid ", 0) != 0) result.failures.push_back("the client rejected its start data");
  }

  struct Expectation {
    std::set<std::string> downloads;  // paths below the base URL
    bool through_updater_copy;
    // Also the index into kPageNames in CheckWindow.
    int page;  // 0 update page, 1 launch page, -1 no window
  };

  // The logs are read even when the launcher run failed, so its ERROR lines can still be shown by
  // Finish. The other checks need a finished run.
  StepResult RunStep(StepResult& result, const Expectation& expected) {
    fs::path snapshot_dir;
    const bool ran = RunLauncher(result, snapshot_dir);
    const LogDigest logs = ReadLogs();
    result.launcher_errors = logs.errors;
    if (ran) {
      CheckDownloads(result, ReportRequests(result), expected.downloads);
      CheckRuns(result, logs, expected.through_updater_copy);
      CheckWindow(result, logs, snapshot_dir, expected.page, expected.through_updater_copy);
      CheckInstalled(result);
      CheckClientStarted(result);
      // A leftover updater copy fails the step even when every other check passed.
      if (fs::exists(install / kUpdaterCopy)) result.failures.push_back(std::string("the updater copy ") + kUpdaterCopy + " was left behind");
    }
    return Finish(result);
  }

  // A step passes exactly when no failure was recorded. The launcher's ERROR lines are printed
  // only for a failed step.
  StepResult Finish(StepResult result) {
    result.passed = result.failures.empty();
    Say("");
    Say("== Step " + std::to_string(step) + ": " + result.title);
    for (const auto& fact : result.facts) Say("   " + fact);
    for (const auto& failure : result.failures) Say("   FAILED: " + failure);
    if (!result.passed && !result.launcher_errors.empty()) {
      Say("   the launcher's ERROR lines in this step:");
      for (const auto& error : result.launcher_errors) Say("     " + error);
    }
    Say(result.passed ? "   step passed" : "   step FAILED");
    return result;
  }
};

// Paths are made absolute because the launcher runs with the install directory as its working
// directory. runtime_dir must match XDG_DATA_HOME from LauncherEnvironment joined with
// kRuntimeFolder.
Demo::Demo(DemoOptions options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  const fs::path work = fs::absolute(state_->options.work_dir);
  state_->options.work_dir = work;
  state_->options.build_dir = fs::absolute(state_->options.build_dir);
  state_->www = work / "www";
  state_->sample = work / "sample";
  state_->install = work / "install";
  state_->home = work / "home";
  state_->runtime_dir = work / "home/.local/share" / kRuntimeFolder;
  state_->snapshots = work / "snapshots";
  state_->logs = work / "logs";
}

// Stopping the server here covers a Demo that is destroyed without RunAll.
Demo::~Demo() { state_->server.Stop(); }

fs::path Demo::install_dir() const { return state_->install; }
fs::path Demo::log_dir() const { return state_->install / "qd_log"; }

// The order matters: built files, then the URL, then running programs, then wiping and recreating
// the work directory, then the sample, install and server. `server_unavailable` is set only when
// nginx could not start, which tells that case apart from the other errors.
bool Demo::Prepare(std::string& error, bool& server_unavailable) {
  State& s = *state_;
  server_unavailable = false;
  for (const fs::path& program : {s.SignedLauncher(), s.Bin(kClient), s.Bin("vora-release"), s.SigningKey()}) {
    if (::access(program.c_str(), R_OK) != 0) {
      error = program.native() + " is not built";
      return false;
    }
  }
  std::string host;
  int port = 0;
  if (!parse_loopback_url(s.options.base_url, host, port, s.url_path)) {
    error = "the test base URL \"" + s.options.base_url +
            "\" is not a plain-HTTP loopback address; the demo serves only on loopback";
    return false;
  }
  // Checked before the work directory is removed, so a program still running from the install is
  // reported instead of having its files deleted under it.
  if (!processes_running_from(s.install).empty()) {
    error = "programs from " + s.install.native() + " are still running (an earlier demo?)";
    return false;
  }
  std::error_code ec;
  fs::remove_all(s.options.work_dir, ec);
  for (const fs::path& dir : {s.www, s.install, s.home / "run", s.home / "Desktop", s.home / "system-share",
                              s.snapshots, s.logs})
    fs::create_directories(dir, ec);
  ::chmod((s.home / "run").c_str(), 0700);
  if (ec) {
    error = "cannot create " + s.options.work_dir.native() + ": " + ec.message();
    return false;
  }
  if (!s.MakeSample(error)) return false;

  // A fresh installation: the launcher alone, told to use the first test
  // environment (launch mode 1) instead of production.
  fs::copy_file(s.SignedLauncher(), s.install / kLauncher, ec);
  // client.ini uses CRLF line endings and selects launch mode 1.
  if (ec || !write_file(s.install / "client.ini", "[General]\r\nLaunchMode=1\r\n")) {
    error = "cannot prepare the install directory " + s.install.native();
    return false;
  }

  if (!s.server.Start(s.www, s.options.work_dir / "nginx", host, port, s.url_path, s.options.busy_port_wait_seconds,
                      error)) {
    server_unavailable = true;
    return false;
  }
  s.Say("serving " + s.www.native() + " at " + s.options.base_url + " with nginx (config " +
        (s.options.work_dir / "nginx/nginx.conf").native() + ")");
  return true;
}

StepResult Demo::FirstStart() {
  State& s = *state_;
  s.step = 1;
  StepResult result;
  result.title = "first start on an empty install directory";
  if (!s.PublishNext(result)) return s.Finish(result);
  const std::string base = "releases/" + std::to_string(s.Current().version) + "/";
  // Nothing is installed, so the product comes whole from its package, which
  // also holds the launcher: the updater copy does the work.
  return s.RunStep(result, {{base + "product.zip", base + "third_party.zip"}, true, 1});
}

StepResult Demo::NewerRelease() {
  State& s = *state_;
  s.step = 2;
  StepResult result;
  result.title = "a newer release: the update page, only the changed files";
  if (!s.PublishNext(result)) return s.Finish(result);
  // The launcher is unchanged from 1811 to 1812, so the launcher updates in place, with no updater
  // copy, and shows the update page.
  return s.RunStep(result, {s.ChangedFiles(s.releases[0]), false, 0});
}

StepResult Demo::LauncherRelease() {
  State& s = *state_;
  s.step = 3;
  StepResult result;
  result.title = "a release that replaces the launcher itself";
  if (!s.PublishNext(result)) return s.Finish(result);
  // 1813 ships a new launcher, so this update must pass through the updater copy.
  return s.RunStep(result, {s.ChangedFiles(s.releases[1]), true, 0});
}

StepResult Demo::NothingToUpdate() {
  State& s = *state_;
  s.step = 4;
  StepResult result;
  result.title = "nothing to update";
  result.facts.push_back("no new release published; the service still names release " +
                         std::to_string(s.Current().version));
  // Nothing is published, so the version check must lead to no download and no window, and the
  // client starts as before.
  return s.RunStep(result, {{}, false, -1});
}

StepResult Demo::TamperedList() {
  State& s = *state_;
  s.step = 5;
  StepResult result;
  result.title = "a tampered list: one digest changed after signing is refused";
  // This publishes 1814, which changes only the readme, so the refused list leaves 1813 installed.
  if (!s.PublishNext(result)) return s.Finish(result);
  // A digest the publisher did not sign: the list no longer matches its signature.
  const fs::path list = s.www / "releases" / std::to_string(s.Current().version) / "update.xml";
  std::string text = read_file(list);
  const std::size_t digest = text.find("<M>") + 3;
  // Flips the first character after "<M>", turning '0' into '1' and anything else into '0', so the
  // digest always changes.
  text[digest] = text[digest] == '0' ? '1' : '0';
  if (!write_file(list, text)) result.failures.push_back("cannot change " + list.native());
  result.facts.push_back("changed one digest of " + list.native() + " after signing");
  fs::path snapshot_dir;
  if (s.RunLauncher(result, snapshot_dir)) {
    s.CheckDownloads(result, s.ReportRequests(result), {});
    const State::LogDigest logs = s.ReadLogs();
    for (const auto& line : logs.errors) result.facts.push_back("launcher: " + line);
    // The refusal must be the only ERROR line in the logs read since the step before.
    if (logs.errors.size() != 1 || logs.errors[0].find("update list refused: ") == std::string::npos)
      result.failures.push_back("expected one ERROR line, refusing the list");
    s.CheckRuns(result, logs, false);
    s.CheckWindow(result, logs, snapshot_dir, -1, false);
    // back = 1 checks the files against 1813, the release before the refused one.
    s.CheckInstalled(result, 1);  // still the release before
    s.CheckClientStarted(result);
  }
  return s.Finish(result);
}

bool Demo::RunAll() {
  State& s = *state_;
  std::string error;
  bool unavailable = false;
  if (!Prepare(error, unavailable)) {
    s.Say("demo cannot start: " + error);
    return false;
  }
  bool passed = true;
  // Member-function pointers run the steps in their fixed order. Each step expects the install
  // that the step before it left.
  for (auto step : {&Demo::FirstStart, &Demo::NewerRelease, &Demo::LauncherRelease, &Demo::NothingToUpdate,
                    &Demo::TamperedList}) {
    StepResult result = (this->*step)();
    passed = passed && result.passed;
    if (!result.passed) break;  // later steps build on this one
  }
  s.server.Stop();
  s.Say("");
  std::vector<std::string> logs;
  std::error_code ec;
  // The log files are sorted by path so the listing and the command line hint are the same from
  // run to run.
  for (fs::directory_iterator it(log_dir(), ec), end; !ec && it != end; it.increment(ec)) logs.push_back(it->path());
  std::sort(logs.begin(), logs.end());
  if (logs.empty()) {
    s.Say("the launcher wrote no log in " + log_dir().native());
  } else {
    for (const auto& log : logs) s.Say("launcher log: " + log);
    s.Say("read it with: " + s.Bin("vora-logcat").native() + " " + join(logs, " "));
  }
  s.Say(std::string("server log: ") + s.server.access_log().native());
  s.Say(passed ? "demo passed: every step did what it says" : "demo FAILED");
  return passed;
}

}  // namespace vora_demo
