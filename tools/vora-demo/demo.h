#pragma once
// The launcher's whole job, shown against a real web server: a sample
// product is published with vora-release, served by a private nginx on the
// first test base URL, and the built divedezavaduded.exe runs in a fresh
// install directory through five starts (first installation, a newer
// release, a release that replaces the launcher, nothing to update, a list
// tampered with after signing). Releases are signed and the launcher is
// built with the build's generated test key. Each
// step reports what happened and whether it did what it should. Used by the
// vora-demo command and by the end-to-end test. Starts processes, serves on
// loopback, writes below its work directory only (the launcher's home, XDG
// folders and runtime directory are redirected there too).

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace vora_demo {

struct DemoOptions {
  std::filesystem::path build_dir;  // holds the launcher built with its test key, bin/runvane.exe, bin/vora-release
  std::filesystem::path work_dir;   // wiped, then holds everything the demo makes
  std::string base_url;             // where the launcher looks for its service (launch mode 1)
  bool headless = false;            // windows drawn off-screen (always without a display)
  std::ostream* narration = nullptr;  // what happened, for people; null: quiet
  int busy_port_wait_seconds = 120;   // how long to wait for another user of the port
  int step_timeout_seconds = 120;     // how long one start may take, updates included
};

struct StepResult {
  std::string title;
  bool passed = false;
  std::vector<std::string> facts;     // what happened
  std::vector<std::string> failures;  // what did not happen as it should
  std::vector<std::string> launcher_errors;  // the launcher's ERROR lines of the step, deciphered
};

class Demo {
 public:
  explicit Demo(DemoOptions options);
  ~Demo();  // stops the server
  Demo(const Demo&) = delete;
  Demo& operator=(const Demo&) = delete;

  // Checks the programs, clears the work directory, builds the sample
  // releases and starts the server. False with `error` set when it cannot;
  // `server_unavailable` tells that nginx itself could not start.
  [[nodiscard]] bool Prepare(std::string& error, bool& server_unavailable);

  StepResult FirstStart();        // empty install directory: everything from the packages
  StepResult NewerRelease();      // only the changed files, on the update page
  StepResult LauncherRelease();   // the launcher replaces itself through its updater copy
  StepResult NothingToUpdate();   // the client starts at once, no window
  StepResult TamperedList();      // a list changed after signing: refused, the client starts

  // Runs Prepare and the five steps, narrating; true when every step passed.
  bool RunAll();

  std::filesystem::path install_dir() const;
  std::filesystem::path log_dir() const;  // the launcher's daily logs

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vora_demo
