// vora-demo: runs the launcher's whole job against a private nginx on the
// first test base URL and says, step by step, what happened. Exit code 0 only
// when every step did what it says.

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "build_settings.h"
#include "vora-demo/demo.h"

namespace fs = std::filesystem;

namespace {

// Printed for --help and after a bad option; it describes the two real options, though --help is
// also accepted.
constexpr char kUsage[] =
    "Usage: vora-demo [--work-dir DIR] [--headless]\n"
    "\n"
    "Publishes signed releases of a small sample product (one replaces the\n"
    "launcher, one is tampered with after signing), serves them with nginx on the\n"
    "first test base URL and runs the launcher built with the build's test key\n"
    "through five starts in a fresh install directory.\n"
    "\n"
    "  --work-dir DIR  where everything goes (default: demo/ in the build directory);\n"
    "                  wiped at the start\n"
    "  --headless      draw the windows off-screen and save them as pictures even\n"
    "                  with a display (without one, that is what happens anyway)\n";

// The build directory: this program lives in its bin/ folder.
fs::path build_dir() {
  // Resolves the running executable through /proc/self/exe and climbs two levels, so
  // /b/bin/vora-demo gives /b; if the link cannot be read, the current directory is used.
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : self.parent_path().parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults come first and the options below override them: demo/ under the build directory, the
  // first test base URL, and narration to standard output.
  vora_demo::DemoOptions options;
  options.build_dir = build_dir();
  options.work_dir = options.build_dir / "demo";
  options.base_url = build_settings::kTestBaseUrl1;
  const char* display = std::getenv("DISPLAY");
  // Headless whenever DISPLAY is unset or empty; --headless can only turn it on, never off.
  options.headless = !display || !*display;
  options.narration = &std::cout;

  static const option kOptions[] = {{"work-dir", required_argument, nullptr, 'w'},
                                    {"headless", no_argument, nullptr, 'l'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  // getopt's own message is silenced so the default case prints one line plus the usage and exits
  // with 2; the empty short-option string accepts only the long forms.
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'w': options.work_dir = optarg; break;
      case 'l': options.headless = true; break;
      case 'h': std::fputs(kUsage, stdout); return 0;
      default: std::fprintf(stderr, "vora-demo: unknown option %s\n\n%s", argv[optind - 1], kUsage); return 2;
    }
  }
  // cmake/run_isolated.sh (which `make demo` runs this under) says what it set up.
  const char* isolation = std::getenv("VORA_ISOLATION");
  // Any VORA_ISOLATION value containing net counts as private network and PID namespaces; only the
  // message differs.
  if (isolation && std::strstr(isolation, "net"))
    std::cout << "vora-demo: in network and PID namespaces of its own: its port and processes are private" << std::endl;
  else
    std::cout << "vora-demo: not in a network namespace of its own: it shares the port of " << options.base_url
              << " and the process list with this machine, so a demo or test running at the same time can "
                 "disturb it"
              << std::endl;
  std::cout << "vora-demo: the launcher against " << options.base_url << ", working in "
            << fs::absolute(options.work_dir).native() << (options.headless ? " (headless)" : "") << std::endl;
  vora_demo::Demo demo(options);
  // The exit code is 0 when every step passed and 1 otherwise; the Demo destructor then stops the
  // server.
  return demo.RunAll() ? 0 : 1;
}
