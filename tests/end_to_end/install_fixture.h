#pragma once
// A temporary installation of the built launcher beside the stand-in client,
// with client.ini in launch mode 1 (plain log lines, the first test base URL
// on loopback) and the user's runtime, data and configuration folders moved
// into the test's directory, and a release server on that base URL. The
// server answers the version check with "nothing newer" until a test says
// otherwise. Paths hold blanks and non-ASCII letters on purpose.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace e2e {

// One file of a published release.
struct ReleaseFile {
  std::string name;     // as listed, "\" between directories
  std::string content;
  int runtime = 0;
};

class Installation : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // The environment the launcher runs with (XDG folders, HOME, the stand-in
  // client's running time).
  std::map<std::string, std::string> Environment() const;

  // Runs the launcher file `name` of the install directory (argv: its path,
  // or the given vector) to its end; its exit code, -1 when it did not end
  // within a minute.
  int RunLauncher(std::vector<std::string> argv = {}, const std::string& name = "divedezavaduded.exe");
  // The process id of the last launcher RunLauncher started.
  pid_t last_launcher_pid() const { return last_pid_; }

  // The release server on the first test base URL, started by SetUp.
  void StartServer();
  // Times of the requests the release server received for `path`.
  std::vector<std::chrono::steady_clock::time_point> RequestsFor(const std::string& path) const;
  // Sets the version answer's body (served as application/json).
  void SetVersionAnswer(const std::string& body);
  // Makes the version answer come only after `delay` (a busy service).
  void SetVersionDelay(std::chrono::milliseconds delay);
  // Publishes `files` as release `version` with its update list and makes
  // the version answer name it (announced or automatic).
  void Publish(int version, const std::vector<ReleaseFile>& files, bool announce, const std::string& notes = "");
  // Serves `body` at `path` (replacing what was there); PublishedBytes gives it back.
  void PublishBytes(const std::string& path, const std::string& body);
  std::string PublishedBytes(const std::string& path) const;
  void WithdrawBytes(const std::string& path);  // the path answers 404 again
  // The update list's address for release `version`.
  std::string ListUrl(int version) const;

  std::string Log() const;  // every log file of the install directory
  // The log lines written by the main thread of process `pid`.
  std::string LogOfProcess(pid_t pid) const;
  // The log files of the program named `name` ("__update__").
  std::string LogOf(const std::string& name) const;
  std::string Report() const;
  std::vector<std::string> ReportLines() const;
  bool ClientRuns() const;

  // Answers a request before the release server does: the request, how many
  // requests for its path came so far (this one included), the response to
  // fill. True when it answered. Set before the launcher runs.
  std::function<bool(const httplib::Request&, int, httplib::Response&)> intercept_;

  test_support::TempDir dir_{"launcher e2e ü"};
  std::filesystem::path install_ = dir_.path() / "install dir 安装";
  std::filesystem::path client_ = install_ / "runvane.exe";
  test_support::HttpTestServer server_;

 private:
  mutable std::mutex lock_;
  std::string version_answer_;
  std::chrono::milliseconds version_delay_{0};
  std::map<std::string, std::string> published_;  // path -> body
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> requests_;
  bool started_ = false;
  pid_t last_pid_ = 0;
};

// True when `parts` occur in `text` in this order.
::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& parts);

// Upper-case MD5 of all the bytes.
std::string Md5Of(const std::string& bytes);

// A relaunch token as a launcher writes it.
std::string RelaunchToken(const std::string& list_url, const std::string& update_text, int gray, int update_type);

}  // namespace e2e
