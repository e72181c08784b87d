// The launcher's whole job, as `make demo` shows it: releases published with
// vora-release, served by nginx on the first test base URL, and the built
// divedezavaduded.exe through five starts in a fresh install directory.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "build_settings.h"
#include "support/temp_dir.h"
#include "vora-demo/demo.h"

namespace {

// Moves this test (and the server and launcher it starts) into a network
// namespace of its own with loopback up, so the fixed port of the test base
// URL is ours alone, whatever else runs on the machine. False where the
// system does not allow it; the test then shares the machine's loopback and
// waits for the port when another run holds it.
bool private_loopback() {
  int shared = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (shared < 0) return false;
  if (::unshare(CLONE_NEWNET) != 0) {
    ::close(shared);
    return false;
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  if (fd >= 0) ::close(fd);
  if (!up) ::setns(shared, CLONE_NEWNET);  // back to the machine's loopback
  ::close(shared);
  return up;
}

std::string describe(const vora_demo::StepResult& result) {
  std::ostringstream text;
  text << result.title << "\n";
  for (const auto& fact : result.facts) text << "  " << fact << "\n";
  for (const auto& failure : result.failures) text << "  FAILED: " << failure << "\n";
  return text.str();
}

}  // namespace

TEST(LauncherDemo, FiveStartsAgainstARealWebServer) {
  const bool isolated = private_loopback();
  test_support::TempDir work("vora-demo-e2e");
  vora_demo::DemoOptions options;
  options.build_dir = test_support::build_dir();
  options.work_dir = work.path() / "demo";
  options.base_url = build_settings::kTestBaseUrl1;
  options.headless = true;  // a test never opens windows on the desktop
  options.step_timeout_seconds = 90;
  vora_demo::Demo demo(options);

  std::string error;
  bool server_unavailable = false;
  if (!demo.Prepare(error, server_unavailable)) {
    if (server_unavailable)
      GTEST_SKIP() << "nginx cannot serve the test base URL " << options.base_url
                   << (isolated ? "" : " (shared loopback)") << ": " << error;
    FAIL() << error;
  }
  // Each step builds on the one before: stop at the first that fails.
  using Step = vora_demo::StepResult (vora_demo::Demo::*)();
  for (Step step : {&vora_demo::Demo::FirstStart, &vora_demo::Demo::NewerRelease,
                    &vora_demo::Demo::LauncherRelease, &vora_demo::Demo::NothingToUpdate,
                    &vora_demo::Demo::TamperedList}) {
    vora_demo::StepResult result = (demo.*step)();
    ASSERT_TRUE(result.passed) << describe(result) << "launcher logs in " << demo.log_dir();
  }
}
