// The network fault matrix: the launcher run for real against the loopback
// release server while one of the three things it fetches (the version
// answer, the update list, a product file) meets one fault. Each row states
// the designed road: the client starts without the update, the update is
// installed and the client starts, or the failure dialog opens (answered
// with cancel: the launcher ends without the client). Every row also checks
// that nothing from a bad transfer was installed, that no side file is left
// that could not be resumed, and that a redirect was not followed.
//
// The version address is a build setting (plain HTTP on the first test base
// URL), so the TLS row exists for the list and the file only. The
// downloader's 60-second stall limit is lowered to 2 s for these runs
// (VORA_STALL_SECONDS, honoured in a test environment only); the version
// check and the list keep their 5-second limit per request.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "install_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Content;
using test_support::HttpTestServer;

enum class Target { kVersion, kList, kFile };

enum class Fault {
  kNone,
  kRefused,              // nothing listens on the port
  kReset,                // the connection is reset in the middle of the body
  kStallBeforeHeaders,   // the request is taken, nothing is ever answered
  kStallMidBody,         // half the body, then silence
  kNotFoundHtml,         // 404 with an HTML page
  kServerErrorHtml,      // 500 with an HTML page
  kTruncated,            // the first half of the body, with that length announced
  kWrongBytes,           // as many bytes as expected, other ones
  kRangeIgnoredWithPart, // a side file exists; the server answers every range with the whole file
  kRange416WithPart,     // a side file exists; the server answers every range with 416
  kRedirectOtherHost,    // 302 to the same path on another host name
  kRedirectToFile,       // 302 to file:///etc/passwd
  kGiganticLength,       // a length of 1 TiB announced, the connection closed after a few MB
  kTrickle,              // 1 KB per second
  kUntrustedTls,         // HTTPS with a certificate nobody trusts
};

enum class Road {
  kClientWithoutUpdate,  // the client starts, nothing is installed, no dialog
  kUpdated,              // the update is installed, then the client starts
  kDialog,               // the failure dialog opens; cancel ends without the client
};

struct Row {
  const char* name;
  Target target;
  Fault fault;
  Road road;
};

constexpr char kVersionPath[] = "/kq-version/version/upgrade";
constexpr char kListPath[] = "/releases/1811/update.xml";
constexpr char kFilePath[] = "/releases/1811/files/new.txt";
constexpr char kElsewherePath[] = "/elsewhere";
constexpr std::size_t kFileSize = 3000;
constexpr std::uint64_t kGigantic = 1ull << 40;

const std::string& FileBytes() {
  static const std::string bytes = Content::PatternBytes(0, kFileSize);
  return bytes;
}

// A port on 127.0.0.1 that nothing listens on (bound, then released).
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// Sockets of a server that resets its connections when it closes them
// (linger 0): a connection dropped mid-body reaches the client as a reset.
void ResetOnClose(HttpTestServer& server) {
  server.routes().set_socket_options([](socket_t fd) {
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  });
}

// Serves `body` at `path` on `server` with `fault`; kNone serves it plainly
// (with ranges). `other_host_base` is the server's address under another
// host name, for the redirect.
void Serve(HttpTestServer& server, const std::string& path, const std::string& body, const std::string& type,
           Fault fault, const std::string& other_host_base) {
  const std::string html = "<html><body><h1>Error</h1><p>Something went wrong.</p></body></html>";
  switch (fault) {
    case Fault::kNone:
    case Fault::kRefused:
    case Fault::kUntrustedTls:
      server.ServeFile(path, Content::FromString(body));
      return;
    case Fault::kReset:
      ResetOnClose(server);
      server.ServeFaulty(path, Content::FromString(body), body.size() / 2, HttpTestServer::Fault::kDrop);
      return;
    case Fault::kStallBeforeHeaders:
      server.ServeSilence(path);
      return;
    case Fault::kStallMidBody:
      server.ServeFaulty(path, Content::FromString(body), body.size() / 2, HttpTestServer::Fault::kStall);
      return;
    case Fault::kNotFoundHtml:
      server.ServeStatus(path, 404, html);
      return;
    case Fault::kServerErrorHtml:
      server.ServeStatus(path, 500, html);
      return;
    case Fault::kTruncated:
      server.ServeStatus(path, 200, body.substr(0, body.size() / 2), type);
      return;
    case Fault::kWrongBytes: {
      std::string wrong = body;
      for (char& c : wrong) c = static_cast<char>(c ^ 0x20);
      server.ServeStatus(path, 200, wrong, type);
      return;
    }
    case Fault::kRangeIgnoredWithPart:
      server.ServeIgnoringRanges(path, Content::FromString(body));
      return;
    case Fault::kRange416WithPart:
      server.routes().Get(path, [body, type](const httplib::Request& request, httplib::Response& response) {
        const_cast<httplib::Request&>(request).ranges.clear();
        if (request.has_header("Range")) {
          response.status = 416;
          response.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
          return;
        }
        response.set_content(body, type);
      });
      return;
    case Fault::kRedirectOtherHost:
      server.ServeStatus(path, 302, "", "text/html", {{"Location", other_host_base + kElsewherePath}});
      server.ServeFile(kElsewherePath, Content::FromString(body));
      return;
    case Fault::kRedirectToFile:
      server.ServeStatus(path, 302, "", "text/html", {{"Location", "file:///etc/passwd"}});
      return;
    case Fault::kGiganticLength:
      server.routes().Get(path, [&server, body](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            static_cast<std::size_t>(kGigantic), "application/octet-stream",
            [&server, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              // The real bytes, then more than any list names, then the end.
              if (offset >= body.size() + (4u << 20) || !server.Pause(0ms)) return false;
              std::string piece = offset < body.size() ? body.substr(offset)
                                                       : Content::PatternBytes(offset, 64 * 1024);
              return sink.write(piece.data(), piece.size());
            });
      });
      return;
    case Fault::kTrickle:
      server.routes().Get(path, [&server, body, type](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            body.size(), type, [&server, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              // 256 bytes every quarter of a second: 1 KB/s.
              if (offset > 0 && !server.Pause(250ms)) return false;
              const std::size_t n = std::min<std::size_t>(256, body.size() - offset);
              return sink.write(body.data() + offset, n);
            });
      });
      return;
  }
}

class NetworkFault : public e2e::Installation, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    const Row& row = GetParam();
    const std::string fixed = build_settings::kTestBaseUrl1;  // "http://127.0.0.1:PORT/"
    const std::string fixed_base = fixed.substr(0, fixed.size() - 1);
    const std::string fixed_port = fixed_base.substr(fixed_base.rfind(':') + 1);

    // A faulty list or file comes from a server of its own (TLS, resets and
    // closed ports touch nothing else); everything else from the fixture's
    // server on the launcher's fixed test address.
    std::string fault_base = fixed_base;
    std::string fault_other_host = "http://localhost:" + fixed_port;
    if (row.target != Target::kVersion) {
      const int port = ClosedPort();
      ASSERT_GT(port, 0);
      const bool tls = row.fault == Fault::kUntrustedTls;
      fault_base = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
      fault_other_host = std::string(tls ? "https" : "http") + "://localhost:" + std::to_string(port);
      if (row.fault != Fault::kRefused) {
        fault_ = std::make_unique<HttpTestServer>(tls ? test_support::Tls::kUntrusted : test_support::Tls::kOff);
        fault_port_ = port;
      }
    }
    list_url_ = (row.target == Target::kList ? fault_base : fixed_base) + kListPath;
    file_url_ = (row.target == Target::kFile ? fault_base : fixed_base) + kFilePath;
    content_base_ = fixed_base;

    HttpTestServer& list_server = row.target == Target::kList && fault_ ? *fault_ : server_;
    HttpTestServer& file_server = row.target == Target::kFile && fault_ ? *fault_ : server_;
    const auto fault_for = [&](Target target) { return row.target == target ? row.fault : Fault::kNone; };
    const auto other_host_for = [&](Target target) {
      return row.target == target ? fault_other_host : "http://localhost:" + fixed_port;
    };
    // Ahead of the fixture's catch-all route.
    Serve(file_server, kFilePath, FileBytes(), "application/octet-stream", fault_for(Target::kFile),
          other_host_for(Target::kFile));
    Serve(list_server, kListPath, List(), "text/xml", fault_for(Target::kList), other_host_for(Target::kList));
    if (row.target == Target::kVersion && row.fault != Fault::kRefused)
      Serve(server_, kVersionPath, VersionAnswer(), "application/json", row.fault, other_host_for(Target::kVersion));
    if (fault_) {
      ASSERT_TRUE(fault_->Start(fault_port_)) << "port " << fault_port_;
    }

    Installation::SetUp();
    SetVersionAnswer(VersionAnswer());
    if (row.target == Target::kVersion && row.fault == Fault::kRefused) server_.Stop();

    // An installed product: the release is applied file by file.
    dir_.write("install dir 安装/config/config.ini", "[Install]\nflag=1\n");
    dir_.write("install dir 安装/data/a.txt", "a v1");
    if (row.fault == Fault::kRangeIgnoredWithPart || row.fault == Fault::kRange416WithPart)
      dir_.write("install dir 安装/update/new.txt.part", FileBytes().substr(0, 1000));

    setenv("VORA_HEADLESS_ANSWERS", "cancel_btn", 1);
    setenv("VORA_STALL_SECONDS", "2", 1);
  }

  void TearDown() override {
    unsetenv("VORA_HEADLESS_ANSWERS");
    unsetenv("VORA_STALL_SECONDS");
    Installation::TearDown();
    if (fault_) fault_->Stop();
  }

  // Requests that reached a redirect's target, on either server.
  std::size_t RedirectTargetRequests() const {
    return server_.requests_for(kElsewherePath).size() + (fault_ ? fault_->requests_for(kElsewherePath).size() : 0);
  }

  std::string VersionAnswer() const {
    Json::Value data(Json::objectValue);
    data["version"] = 1811;
    data["metaXml"] = list_url_;
    data["isUpdate"] = 1;
    data["content"] = "本次更新内容：修复已知问题";
    Json::Value answer(Json::objectValue);
    answer["retCode"] = 0;
    answer["retData"] = data;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, answer);
  }

  std::string List() const {
    const auto item = [](const std::string& name, const std::string& bytes, const std::string& url) {
      return "<Item><N>" + name + "</N><M>" + e2e::Md5Of(bytes) + "</M><URL>" + url + "</URL><L>" +
             std::to_string(bytes.size()) + "</L><TP>0</TP></Item>";
    };
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Release><ZipFiles>" +
           item("product.zip", "PK", content_base_ + "/releases/1811/files/product.zip") + "</ZipFiles><Product>" +
           item("new.txt", FileBytes(), file_url_) + item("data\\a.txt", "a v1", content_base_ + "/a") +
           "</Product></Release>";
  }

  std::unique_ptr<HttpTestServer> fault_;
  int fault_port_ = 0;
  std::string content_base_;
  std::string list_url_;
  std::string file_url_;
};

TEST_P(NetworkFault, EndsOnItsDesignedRoad) {
  const Row& row = GetParam();
  ASSERT_EQ(RunLauncher(), 0);
  const std::string log = Log();
  const fs::path installed = install_ / "new.txt";
  const fs::path downloaded = install_ / "update" / "new.txt";

  switch (row.road) {
    case Road::kClientWithoutUpdate:
      EXPECT_TRUE(test_support::wait_until([&] { return ClientRuns(); }, 10s)) << log;
      EXPECT_FALSE(fs::exists(installed));
      EXPECT_EQ(log.find("failure dialog"), std::string::npos) << log;
      break;
    case Road::kUpdated:
      EXPECT_EQ(test_support::read_file(installed), FileBytes());
      EXPECT_TRUE(test_support::wait_until([&] { return ClientRuns(); }, 10s)) << log;
      break;
    case Road::kDialog:
      EXPECT_TRUE(e2e::InOrder(log, {"download file failed", "failure dialog result 0", "the launcher ends"}));
      EXPECT_FALSE(fs::exists(installed));
      EXPECT_FALSE(fs::exists(downloaded));
      EXPECT_FALSE(ClientRuns());
      break;
  }
  // The worker starts every file from its first byte, so a side file could
  // never be resumed: none is left behind.
  EXPECT_FALSE(fs::exists(install_ / "update" / "new.txt.part"));
  // Redirects are not followed.
  EXPECT_EQ(RedirectTargetRequests(), 0u);
}

// clang-format off
const Row kRows[] = {
    {"VersionRefused",            Target::kVersion, Fault::kRefused,              Road::kClientWithoutUpdate},
    {"VersionReset",              Target::kVersion, Fault::kReset,                Road::kClientWithoutUpdate},
    {"VersionStallBeforeHeaders", Target::kVersion, Fault::kStallBeforeHeaders,   Road::kClientWithoutUpdate},
    {"VersionStallMidBody",       Target::kVersion, Fault::kStallMidBody,         Road::kClientWithoutUpdate},
    {"VersionNotFoundHtml",       Target::kVersion, Fault::kNotFoundHtml,         Road::kClientWithoutUpdate},
    {"VersionServerErrorHtml",    Target::kVersion, Fault::kServerErrorHtml,      Road::kClientWithoutUpdate},
    {"VersionTruncated",          Target::kVersion, Fault::kTruncated,            Road::kClientWithoutUpdate},
    {"VersionWrongBytes",         Target::kVersion, Fault::kWrongBytes,           Road::kClientWithoutUpdate},
    {"VersionRedirectOtherHost",  Target::kVersion, Fault::kRedirectOtherHost,    Road::kClientWithoutUpdate},
    {"VersionRedirectToFile",     Target::kVersion, Fault::kRedirectToFile,       Road::kClientWithoutUpdate},
    {"VersionGiganticLength",     Target::kVersion, Fault::kGiganticLength,       Road::kClientWithoutUpdate},
    {"VersionTrickle",            Target::kVersion, Fault::kTrickle,              Road::kUpdated},
    {"ListRefused",               Target::kList,    Fault::kRefused,              Road::kClientWithoutUpdate},
    {"ListReset",                 Target::kList,    Fault::kReset,                Road::kClientWithoutUpdate},
    {"ListStallBeforeHeaders",    Target::kList,    Fault::kStallBeforeHeaders,   Road::kClientWithoutUpdate},
    {"ListStallMidBody",          Target::kList,    Fault::kStallMidBody,         Road::kClientWithoutUpdate},
    {"ListNotFoundHtml",          Target::kList,    Fault::kNotFoundHtml,         Road::kClientWithoutUpdate},
    {"ListServerErrorHtml",       Target::kList,    Fault::kServerErrorHtml,      Road::kClientWithoutUpdate},
    {"ListTruncated",             Target::kList,    Fault::kTruncated,            Road::kClientWithoutUpdate},
    {"ListWrongBytes",            Target::kList,    Fault::kWrongBytes,           Road::kClientWithoutUpdate},
    {"ListRedirectOtherHost",     Target::kList,    Fault::kRedirectOtherHost,    Road::kClientWithoutUpdate},
    {"ListRedirectToFile",        Target::kList,    Fault::kRedirectToFile,       Road::kClientWithoutUpdate},
    {"ListGiganticLength",        Target::kList,    Fault::kGiganticLength,       Road::kClientWithoutUpdate},
    {"ListTrickle",               Target::kList,    Fault::kTrickle,              Road::kUpdated},
    {"ListUntrustedTls",          Target::kList,    Fault::kUntrustedTls,         Road::kClientWithoutUpdate},
    {"FileRefused",               Target::kFile,    Fault::kRefused,              Road::kDialog},
    {"FileReset",                 Target::kFile,    Fault::kReset,                Road::kDialog},
    {"FileStallBeforeHeaders",    Target::kFile,    Fault::kStallBeforeHeaders,   Road::kDialog},
    {"FileStallMidBody",          Target::kFile,    Fault::kStallMidBody,         Road::kDialog},
    {"FileNotFoundHtml",          Target::kFile,    Fault::kNotFoundHtml,         Road::kDialog},
    {"FileServerErrorHtml",       Target::kFile,    Fault::kServerErrorHtml,      Road::kDialog},
    {"FileTruncated",             Target::kFile,    Fault::kTruncated,            Road::kDialog},
    {"FileWrongBytes",            Target::kFile,    Fault::kWrongBytes,           Road::kDialog},
    {"FileRangeIgnoredWithPart",  Target::kFile,    Fault::kRangeIgnoredWithPart, Road::kUpdated},
    {"FileRange416WithPart",      Target::kFile,    Fault::kRange416WithPart,     Road::kUpdated},
    {"FileRedirectOtherHost",     Target::kFile,    Fault::kRedirectOtherHost,    Road::kDialog},
    {"FileRedirectToFile",        Target::kFile,    Fault::kRedirectToFile,       Road::kDialog},
    {"FileGiganticLength",        Target::kFile,    Fault::kGiganticLength,       Road::kDialog},
    {"FileTrickle",               Target::kFile,    Fault::kTrickle,              Road::kUpdated},
    {"FileUntrustedTls",          Target::kFile,    Fault::kUntrustedTls,         Road::kDialog},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Matrix, NetworkFault, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
