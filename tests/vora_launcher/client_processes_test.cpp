#include "vora_launcher/client_processes.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ChildProcess;

// Sleeping programs under the client family's names. These tests hold the
// test suite's lock on client-named processes (tests/CMakeLists.txt).
class ClientProcesses : public ::testing::Test {
 protected:
  ChildProcess Start(const std::string& name) {
    fs::path program = dir_.path() / name;
    test_support::copy_program("/bin/sleep", program);
    auto child = ChildProcess::Start(program, {name, "30"});
    EXPECT_TRUE(test_support::wait_until([&] { return test_support::program_runs(program); }, 5s));
    return child;
  }
  test_support::TempDir dir_{"client family"};
};

TEST_F(ClientProcesses, OrphanCoreIsStoppedOnlyWithoutClientAndCompanion) {
  auto core = Start("runvanecore.exe");
  auto core_copy = Start("RUNVANECORE.EXE.1");
  {
    auto companion = Start("runvanedefender.exe");
    client_processes::stop_orphan_core();
    EXPECT_EQ(core.Wait(200ms), -1) << "left alone while the companion runs";
  }
  {
    auto client = Start("runvane.exe");
    client_processes::stop_orphan_core();
    EXPECT_EQ(core.Wait(200ms), -1) << "left alone while the client runs";
  }
  client_processes::stop_orphan_core();
  EXPECT_EQ(core.Wait(5s), 128 + SIGKILL);
  EXPECT_EQ(core_copy.Wait(5s), 128 + SIGKILL);
}

TEST_F(ClientProcesses, WaitForClientExitIsBounded) {
  // Nothing runs: no pause at all, even with long pauses between attempts.
  auto start = std::chrono::steady_clock::now();
  client_processes::wait_for_client_exit(10, 10s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // A companion that keeps running: every attempt is made, then it gives up.
  auto companion = Start("runvanedefender.exe");
  start = std::chrono::steady_clock::now();
  client_processes::wait_for_client_exit(4, 100ms);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 400ms);  // a pause after each of the four attempts
  EXPECT_LT(waited, 5s);
  EXPECT_EQ(companion.Wait(0ms), -1);

  // A core that ends during the wait ends it early.
  auto core = Start("runvanecore.exe");
  companion.Kill();
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    core.Kill();
  });
  start = std::chrono::steady_clock::now();
  client_processes::wait_for_client_exit(50, 100ms);
  waited = std::chrono::steady_clock::now() - start;
  stopper.join();
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 3s);
}

}  // namespace
