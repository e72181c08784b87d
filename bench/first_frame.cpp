// Time from creating the main window until its first frame is shown, for the
// update page (update type 1) and the launch page (type 3). The window starts
// the update from its init hook, so the figure covers reading the layout from
// the built-in package, applying the DPI, choosing the page and drawing it;
// it is an upper bound of the time from StartUpdate to the first frame. The
// connection to the X server is made before the clock starts.
//
// Usage: bench_first_frame [runs per page, default 20]
// Each run is a fresh process (fork), so font and image caches start cold as
// they do when the launcher starts. Headless unless DISPLAY is set and
// VORA_HEADLESS is not 1; then the frames go to that X server.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "uikit/backend.h"
#include "uikit/message_loop.h"
#include "uikit/paint_manager.h"
#include "vora_launcher/wnd/builtin_package.h"
#include "vora_launcher/wnd/main_wnd.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  double wall_ms = -1;        // creating the window until its first frame
  double ui_cpu_ms = 0;       // CPU time of the UI thread meanwhile
  double process_cpu_ms = 0;  // CPU time of the whole process (background decoding included)
};

double CpuMs(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// One run in a child process.
Run RunOnce(int update_type) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    uikit::CPaintManagerUI::SetInstance(vora_launcher::launcher_module_instance());
    // The display connection comes first: the window kit opens it once per
    // process, before any window and so before StartUpdate.
    uikit::Backend::Get();
    const double ui_start = CpuMs(RUSAGE_THREAD);
    const double process_start = CpuMs(RUSAGE_SELF);
    const auto start = Clock::now();
    uikit::CPaintManagerUI::SetFrameObserver([&](uikit::CWindowWnd*, int frame) {
      if (frame != 1) return;
      Run run;
      run.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      run.ui_cpu_ms = CpuMs(RUSAGE_THREAD) - ui_start;
      run.process_cpu_ms = CpuMs(RUSAGE_SELF) - process_start;
      [[maybe_unused]] ssize_t n = write(fds[1], &run, sizeof(run));
      // Without a controller the window cannot start a worker and ends the
      // process itself; nothing else to measure here.
      _exit(0);
    });
    MainWnd window;
    window.SetLaunchState(LaunchState::Normal, update_type);
    window.Create(0, L"bench", uikit::kWsOverlappedWindow, 0);
    uikit::MessageLoop::Instance().RunFor(std::chrono::seconds(2));
    _exit(1);
  }
  close(fds[1]);
  Run run;
  if (read(fds[0], &run, sizeof(run)) != sizeof(run)) run = Run{};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return run;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "unknown" : one;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const char* display = std::getenv("DISPLAY");
  const char* headless = std::getenv("VORA_HEADLESS");
  const bool x11 = display && *display && !(headless && std::string(headless) == "1");
  std::printf("first frame after the main window is created (%s, %d runs each)\n",
              x11 ? "X11" : "headless", runs);
  bool ok = true;
  for (int type : {1, 3}) {
    std::vector<double> wall, ui, process;
    for (int i = 0; i < runs; ++i) {
      const Run run = RunOnce(type);
      if (run.wall_ms < 0) {
        ok = false;
        continue;
      }
      wall.push_back(run.wall_ms);
      ui.push_back(run.ui_cpu_ms);
      process.push_back(run.process_cpu_ms);
    }
    if (wall.empty()) {
      std::printf("update type %d: no frame\n", type);
      continue;
    }
    for (auto* v : {&wall, &ui, &process}) std::sort(v->begin(), v->end());
    const std::size_t mid = wall.size() / 2;
    std::printf("update type %d (%s): wall min %.1f / median %.1f / max %.1f ms (target: within 100 ms); "
                "median CPU: UI thread %.1f ms, process %.1f ms\n",
                type, type == 1 ? "update page" : "launch page", wall.front(), wall[mid], wall.back(), ui[mid],
                process[mid]);
  }
  std::printf("(machine load while measuring: %s)\n", LoadAverage().c_str());
  return ok ? 0 : 1;
}
