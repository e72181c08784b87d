/*
 * A test install for end-to-end runs. SetUp copies the launcher and the client program into place,
 * writes the client's ini file, sets a version answer, and starts an HTTP server on the port of
 * the first test base URL. The server logs each request's path and time under lock_. An optional
 * intercept may answer first; otherwise the server gives the stored version answer for the version
 * path, the published bytes for any other known path, or a 404. Tests publish releases or answers,
 * call RunLauncher, and then read the logs, the client's report and the request times.
 */
#include "install_fixture.h"

#include <json/json.h>

#include <sstream>

#include "build_settings.h"
#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void Installation::SetUp() {
  fs::create_directories(install_);
  fs::create_directories(dir_.path() / "run");
  test_support::copy_program(test_support::build_dir() / "bin" / "divedezavaduded.exe",
                             install_ / "divedezavaduded.exe");
  test_support::copy_program(test_support::build_dir() / "bin" / "runvane.exe", client_);
  dir_.write("install dir 安装/client.ini", "[General]\nLaunchMode=1\n");
  // The default answer has version 1, an empty metaXml and isUpdate 0. Publish or SetVersionAnswer
  // replaces it.
  SetVersionAnswer(R"({"retCode":0,"retData":{"version":1,"metaXml":"","isUpdate":0}})");
  StartServer();
}

void Installation::TearDown() {
  // Each program that a run may have started is killed first, and only then does the server stop.
  test_support::kill_program(client_);
  test_support::kill_program(install_ / "divedezavaduded.exe");
  test_support::kill_program(install_ / "__update__.exe");
  server_.Stop();
}

std::map<std::string, std::string> Installation::Environment() const {
  // Points XDG and HOME into the temp directory, so the launcher reads and writes no real user
  // files.
  return {{"XDG_RUNTIME_DIR", (dir_.path() / "run").string()},
          {"XDG_DATA_HOME", (dir_.path() / "data").string()},
          {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
          {"XDG_CONFIG_DIRS", (dir_.path() / "etc").string()},
          {"XDG_DATA_DIRS", (dir_.path() / "share").string()},
          {"HOME", (dir_.path() / "home").string()},
          {"VORA_RUNVANE_SECONDS", "30"},
          // Windows are drawn off-screen: no test waits for a person at a display.
          {"VORA_HEADLESS", "1"}};
}

int Installation::RunLauncher(std::vector<std::string> argv, const std::string& name) {
  const fs::path program = install_ / name;
  // With no arguments given, argv[0] becomes the program's own path.
  if (argv.empty()) argv.push_back(program.string());
  auto launcher = test_support::ChildProcess::Start(program, argv, Environment());
  // The pid is kept so that LogOfProcess can pick out this run's lines. Wait gives up after 60
  // seconds.
  last_pid_ = launcher.pid();
  return launcher.Wait(60s);
}

void Installation::StartServer() {
  // A second call does nothing, because the route and the port are set up only once.
  if (started_) return;
  server_.routes().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::unique_lock<std::mutex> guard(lock_);
    // Every request is logged before any answer, including the ones the intercept handles.
    requests_.emplace_back(request.path, std::chrono::steady_clock::now());
    if (intercept_) {
      int nth = 0;
      // nth counts the requests for this path including this one, so the third fetch of a path
      // passes 3.
      for (const auto& [path, when] : requests_) nth += path == request.path ? 1 : 0;
      const auto intercept = intercept_;
      // The intercept runs on a copy without the lock held, so it can call PublishBytes or
      // SetVersionAnswer, which take lock_, without deadlocking.
      guard.unlock();
      if (intercept(request, nth, response)) return;
      guard.lock();
    }
    if (request.path == "/kq-version/version/upgrade") {
      // The delay and the answer are copied under the lock, then the lock is released before
      // pausing, so other requests are not held up.
      const auto delay = version_delay_;
      const std::string answer = version_answer_;
      guard.unlock();
      if (delay.count() > 0) server_.Pause(delay);
      response.set_content(answer, "application/json");
      return;
    }
    // This lookup and the response copy happen while the guard is still held.
    auto found = published_.find(request.path);
    if (found == published_.end()) {
      response.status = 404;
      response.set_content("<html><body>404 Not Found</body></html>", "text/html");
      return;
    }
    response.set_content(found->second, "application/octet-stream");
  });
  // The launcher's first test base URL.
  const std::string base = build_settings::kTestBaseUrl1;
  const int port = std::stoi(base.substr(base.rfind(':') + 1));
  // If the assertion fails it returns from StartServer only, and started_ stays false.
  ASSERT_TRUE(server_.Start(port)) << "port " << port << " is taken";
  started_ = true;
}

// Times come back in arrival order and only for exact path matches.
std::vector<std::chrono::steady_clock::time_point> Installation::RequestsFor(const std::string& path) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::chrono::steady_clock::time_point> times;
  for (const auto& [requested, when] : requests_)
    if (requested == path) times.push_back(when);
  return times;
}

void Installation::SetVersionDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> guard(lock_);
  version_delay_ = delay;
}

void Installation::SetVersionAnswer(const std::string& body) {
  std::lock_guard<std::mutex> guard(lock_);
  version_answer_ = body;
}

void Installation::PublishBytes(const std::string& path, const std::string& body) {
  std::lock_guard<std::mutex> guard(lock_);
  published_[path] = body;
}

std::string Installation::PublishedBytes(const std::string& path) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = published_.find(path);
  return found == published_.end() ? std::string() : found->second;
}

void Installation::WithdrawBytes(const std::string& path) {
  std::lock_guard<std::mutex> guard(lock_);
  published_.erase(path);
}

std::string Installation::ListUrl(int version) const {
  // The base URL must end in '/'; version 3 gives base + "releases/3/update.xml", which matches
  // the key "/releases/3/update.xml" that Publish stores.
  return std::string(build_settings::kTestBaseUrl1) + "releases/" + std::to_string(version) + "/update.xml";
}

void Installation::Publish(int version, const std::vector<ReleaseFile>& files, bool announce,
                           const std::string& notes) {
  const std::string base = "/releases/" + std::to_string(version) + "/";
  std::string zips, product;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const ReleaseFile& f = files[i];
      // Files are served by their index, not by their name, so two files with the same name get
      // distinct URLs.
      const std::string path = base + "files/" + std::to_string(i);
      published_[path] = f.content;
      // Each Item holds the name, the MD5 of the content, the full URL (the base plus the path
      // without its leading '/'), the byte length and the runtime value.
      const std::string item = "<Item><N>" + f.name + "</N><M>" + Md5Of(f.content) + "</M><URL>" +
                               std::string(build_settings::kTestBaseUrl1) + path.substr(1) + "</URL><L>" +
                               std::to_string(f.content.size()) + "</L><TP>" + std::to_string(f.runtime) +
                               "</TP></Item>";
      (f.name.find(".zip") != std::string::npos ? zips : product) += item;
    }
    published_[base + "update.xml"] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Release><ZipFiles>" + zips +
                                      "</ZipFiles><Product>" + product + "</Product></Release>";
  }
  Json::Value data(Json::objectValue);
  data["version"] = version;
  data["metaXml"] = ListUrl(version);
  data["isUpdate"] = announce ? 1 : 0;
  data["content"] = notes;
  Json::Value answer(Json::objectValue);
  answer["retCode"] = 0;
  answer["retData"] = data;
  SetVersionAnswer(Json::writeString(Json::StreamWriterBuilder(), answer));
}

std::string Installation::Log() const {
  std::string text;
  std::error_code ec;
  std::vector<fs::path> files;
  // A missing log directory leaves ec set and the text empty. The files are sorted by path so the
  // text keeps a stable order.
  for (const auto& entry : fs::directory_iterator(install_ / "qd_log", ec)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) text += test_support::read_file(file);
  return text;
}

std::string Installation::LogOfProcess(pid_t pid) const {
  // Each line carries its thread's id; a process's main thread has the
  // process's id.
  char field[32];
  // The pid is right-aligned in seven places, so 4242 gives "[tid   4242]". Only lines from the
  // process's main thread match.
  std::snprintf(field, sizeof(field), "[tid%7ld]", static_cast<long>(pid));
  std::string lines;
  std::istringstream in(Log());
  for (std::string line; std::getline(in, line);)
    if (line.find(field) != std::string::npos) lines += line + "\n";
  return lines;
}

std::string Installation::LogOf(const std::string& name) const {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(install_ / "qd_log", ec))
    if (entry.path().filename().string().rfind(name + "_log", 0) == 0) text += test_support::read_file(entry.path());
  return text;
}

std::string Installation::Report() const { return test_support::read_file(install_ / "runvane_report.txt"); }

std::vector<std::string> Installation::ReportLines() const {
  std::vector<std::string> lines;
  std::istringstream in(Report());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Installation::ClientRuns() const { return test_support::program_runs(client_); }

::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& parts) {
  // Each part is searched for after the end of the previous match, so matches cannot overlap. For
  // example, "b" then "a" fails on the text "a b".
  std::size_t at = 0;
  for (const auto& part : parts) {
    auto found = text.find(part, at);
    if (found == std::string::npos)
      return ::testing::AssertionFailure() << "\"" << part << "\" missing (in order) from:\n" << text;
    at = found + part.size();
  }
  return ::testing::AssertionSuccess();
}

std::string Md5Of(const std::string& bytes) {
  char out[32];
  // The digest is 32 hex characters with no terminator, so the string is built with an explicit
  // length. On failure it is empty.
  if (!kx_common::md5_buffer_hex(out, bytes.data(), bytes.size())) return {};
  return std::string(out, 32);
}

std::string RelaunchToken(const std::string& list_url, const std::string& update_text, int gray, int update_type) {
  Json::Value fields(Json::objectValue);
  fields["xml_url"] = list_url;
  fields["update_content"] = update_text;
  fields["is_gray_update"] = gray;
  fields["update_type"] = update_type;
  // The JSON is compact and keeps UTF-8 unescaped. A newline is appended and the whole text is
  // encrypted to hex with the launch key.
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return kx_common::string_helper::encrypt_to_hex(Json::writeString(writer, fields) + "\n",
                                                  build_settings::kLaunchKey);
}

}  // namespace e2e
