// The launcher's update roads that need no window, run for real against a
// release server on the first test base URL (install_fixture.h).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "install_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::InOrder;
using e2e::ReleaseFile;
using Update = e2e::Installation;

TEST_F(Update, NothingToUpdateStartsTheClientWithoutAWorker) {
  // Every listed file already matches (the client's file is the stand-in).
  const std::string client = test_support::read_file(client_);
  dir_.write("install dir 安装/data/a.txt", "a v1");
  dir_.write("install dir 安装/__update__.exe", "left over");
  Publish(1811, {{"product.zip", "PK"}, {"runvane.exe", client}, {"data\\a.txt", "a v1"}}, true, "notes");
  EXPECT_EQ(RunLauncher(), 0);
  const std::string log = Log();
  EXPECT_TRUE(InOrder(log, {"InitUpdate: {", "[CoreWrapper::LaunchMainExe]", "pid = "}));
  EXPECT_EQ(RequestsFor("/releases/1811/update.xml").size(), 1u);
  EXPECT_TRUE(RequestsFor("/releases/1811/files/1").empty()) << "nothing is downloaded";
  EXPECT_EQ(log.find("download file"), std::string::npos);
  EXPECT_FALSE(fs::exists(install_ / "__update__.exe"));
  ASSERT_TRUE(test_support::wait_until([&] { return !ReportLines().empty(); }, 10s));
  EXPECT_EQ(ReportLines()[0].rfind("valid pid=", 0), 0u) << ReportLines()[0];
  EXPECT_NE(dir_.read("install dir 安装/config/config.ini").find("CustomModulePath=0"), std::string::npos);
}

TEST_F(Update, OlderOrNoReleaseIsNothingToUpdate) {
  // The fixture's answer names version 1: older than the launcher's own.
  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_TRUE(InOrder(Log(), {"InitUpdate: {", "pid = "}));
  ASSERT_TRUE(test_support::wait_until([&] { return ClientRuns(); }, 10s));
}

// Accepts connections on the test base URL's port and closes each at once,
// recording when it came: a service that cannot answer.
class ClosingListener {
 public:
  explicit ClosingListener(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fd_, 8) == 0;
    thread_ = std::thread([this] {
      for (;;) {
        int client = accept(fd_, nullptr, nullptr);
        if (client < 0 || stop_) break;
        times_.push_back(std::chrono::steady_clock::now());
        close(client);
      }
    });
  }
  ~ClosingListener() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  bool ok() const { return ok_; }
  std::vector<std::chrono::steady_clock::time_point> times() const { return times_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::vector<std::chrono::steady_clock::time_point> times_;
  std::thread thread_;
};

TEST_F(Update, UnreachableServiceIsAskedTwiceThreeSecondsApart) {
  server_.Stop();
  const std::string base = build_settings::kTestBaseUrl1;
  std::vector<std::chrono::steady_clock::time_point> times;
  {
    ClosingListener service(std::stoi(base.substr(base.rfind(':') + 1)));
    ASSERT_TRUE(service.ok());
    EXPECT_EQ(RunLauncher(), 0);
    times = service.times();
  }
  ASSERT_EQ(times.size(), 2u);
  EXPECT_GE(times[1] - times[0], 2900ms);
  EXPECT_TRUE(InOrder(Log(), {"[LauncherCoreWrapper::InitUpdate]", "InitUpdate ERROR: ", "url[" + base +
                                                                                          "kq-version/version/upgrade?channel=runvanevora]",
                              "pid = "}));
  ASSERT_TRUE(test_support::wait_until([&] { return ClientRuns(); }, 10s));
}

TEST_F(Update, BrokenAnswersAndListsStartTheClientWithoutUpdating) {
  struct Case {
    const char* what;
    std::function<void(Update&)> arrange;
    std::string logged;
  };
  const Case cases[] = {
      {"answer not JSON", [](Update& t) { t.SetVersionAnswer("<html>busy</html>"); },
       "[update] parse data failed: <html>busy</html>"},
      {"list answers 404 with HTML",
       [](Update& t) {
         t.Publish(1811, {{"runvane.exe", "new"}}, true);
         t.SetVersionAnswer(R"({"retData":{"version":1811,"isUpdate":1,"metaXml":")" +
                            std::string(build_settings::kTestBaseUrl1) + R"(releases/missing/update.xml"}})");
       },
       "InitUpdate: {"},
      {"list unreachable",
       [](Update& t) {
         t.SetVersionAnswer(R"({"retData":{"version":1811,"isUpdate":1,"metaXml":"http://127.0.0.1:1/update.xml"}})");
       },
       "InitUpdateList xml_url[http://127.0.0.1:1/update.xml]recv[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange(*this);
    EXPECT_EQ(RunLauncher(), 0);
    EXPECT_TRUE(InOrder(Log(), {c.logged, "pid = "}));
    ASSERT_TRUE(test_support::wait_until([&] { return ClientRuns(); }, 10s));
    EXPECT_FALSE(fs::exists(install_ / "runvane.exe.part"));
    EXPECT_EQ(Log().find("download file"), std::string::npos);
    test_support::kill_program(client_);
    fs::remove_all(install_ / "qd_log");
  }
}

TEST_F(Update, UpdateOfTheLauncherItselfGoesThroughTheUpdaterCopyToTheClient) {
  // An installed product whose new release changes the launcher's own file
  // (the new launcher is this one with bytes appended: it still runs).
  const std::string client = test_support::read_file(client_);
  const std::string launcher = test_support::read_file(install_ / "divedezavaduded.exe") + "\nrelease 1811\n";
  Publish(1811, {{"product.zip", "PK"}, {"runvane.exe", client}, {"divedezavaduded.exe", launcher}}, true,
          "新版本说明");
  dir_.write("install dir 安装/config/config.ini", "[Install]\nflag=1\n");
  EXPECT_EQ(RunLauncher(), 0);

  // The first launcher checked, then handed over without starting the client.
  const std::string first = LogOfProcess(last_launcher_pid());
  EXPECT_NE(first.find("InitUpdate: {"), std::string::npos) << first;
  EXPECT_EQ(first.find("pid = "), std::string::npos) << first;
  EXPECT_EQ(first.find("RenameLaunch FAILED"), std::string::npos) << first;

  // The copy's whole command line was the relaunch token with the update
  // fields; it takes them and skips the version check.
  const std::string expected = e2e::RelaunchToken(ListUrl(1811), "新版本说明", 0, 1);
  ASSERT_TRUE(test_support::wait_until(
      [&] { return LogOf("__update__").find("cmd = " + expected) != std::string::npos; }, 20s))
      << LogOf("__update__");
  const std::string copy = LogOf("__update__");
  EXPECT_TRUE(InOrder(copy, {"argc = 1", "cmd = " + expected, "\"update_content\":\"新版本说明\""}));
  EXPECT_EQ(copy.find("InitUpdate"), std::string::npos);
  EXPECT_EQ(copy.find("quit"), std::string::npos);

  // The copy's window runs the worker, which installs the new launcher; the
  // updated launcher then finds nothing to update and starts the client.
  ASSERT_TRUE(test_support::wait_until([&] { return !Report().empty(); }, 30s)) << LogOf("__update__");
  EXPECT_EQ(test_support::read_file(install_ / "divedezavaduded.exe"), launcher);
  const auto lines = ReportLines();
  ASSERT_EQ(lines.size(), 1u) << Report();
  EXPECT_EQ(lines[0].rfind("valid pid=", 0), 0u) << lines[0];
}

}  // namespace
