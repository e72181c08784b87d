#include "kx_common/curl/http_request.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>

#include "kx_common/curl/curl_options.h"
#include "kx_common/curl/public_dns.h"
#include "kx_common/log/event_log.h"
#include "support/curl_global.h"
#include "support/dns_test_server.h"
#include "support/http_test_server.h"
#include "support/log_capture.h"
#include "support/test_certs.h"

namespace ch = kx_common::curl_helper;
using test_support::HttpTestServer;
using test_support::Tls;

namespace {

// libcurl result codes the tests expect.
constexpr int kUnsupportedProtocol = 1;
constexpr int kCouldNotConnect = 7;
constexpr int kTimedOut = 28;
constexpr int kPeerFailedVerification = 60;

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

// A loopback port with nothing listening on it.
int closed_port() {
  HttpTestServer probe;
  EXPECT_TRUE(probe.Start());
  const int port = probe.port();
  probe.Stop();
  return port;
}

class HttpRequest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::ensure_curl_initialized(); }
  void TearDown() override { ch::set_ca_bundle(std::string()); }
};

TEST_F(HttpRequest, HeaderBlockSendsEachNonEmptyLineUnchanged) {
  HttpTestServer server;
  server.ServeHeaderEcho("/echo");
  ASSERT_TRUE(server.Start());

  std::string baseline;
  ASSERT_GT(ch::fetch_with_headers(server.url("/echo"), "", baseline, 5, false), 0);
  const std::set<std::string> always = lines_of(baseline);

  struct Case {
    const char* block;
    std::set<std::string> sent;
  } cases[] = {
      {"", {}},
      {"X-Channel: 7", {"X-Channel: 7"}},
      // Two lines, an empty line between them, a line break at the end.
      {"X-A: 1\r\n\r\nX-B: 2\r\n", {"X-A: 1", "X-B: 2"}},
      // Any run of CR and LF separates; values keep their blanks and colons.
      {"\n\r\nX-Sign: ab cd:ef\rX-Time: 1700000000000\n\n", {"X-Sign: ab cd:ef", "X-Time: 1700000000000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    std::string body;
    ASSERT_GT(ch::fetch_with_headers(server.url("/echo"), c.block, body, 5, false), 0);
    std::set<std::string> extra;
    for (const auto& line : lines_of(body)) {
      // The echo also lists the peer's port, which differs per connection.
      if (!always.count(line) && line.rfind("REMOTE_PORT", 0) != 0) extra.insert(line);
    }
    EXPECT_EQ(extra, c.sent);
  }
}

TEST_F(HttpRequest, BodiesOfEveryStatusAreReturnedAsReceived) {
  const std::string page = "<html><body>Not Found</body></html>";
  HttpTestServer server;
  server.ServeStatus("/json", 200, "{\"code\":0}", "application/json");
  server.ServeStatus("/missing", 404, page);
  server.ServeStatus("/empty", 200, "");
  server.ServeStatus("/moved", 302, "moved", "text/plain", {{"Location", "/json"}});
  ASSERT_TRUE(server.Start());

  struct Case {
    const char* path;
    std::string body;
  } cases[] = {
      {"/json", "{\"code\":0}"},
      {"/missing", page},  // an error status is not a failed transfer
      {"/empty", ""},
      {"/moved", "moved"},  // redirects are not followed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The counting form reports an empty body like a failure and keeps the
    // caller's text; the code form reports success with an empty text.
    std::string counted = "previous";
    EXPECT_EQ(ch::fetch_with_headers(server.url(c.path), "", counted, 5, false),
              static_cast<int>(c.body.size()));
    EXPECT_EQ(counted, c.body.empty() ? "previous" : c.body);

    std::string coded = "previous";
    EXPECT_EQ(ch::fetch_via_public_dns(server.url(c.path), "", coded, 5), 0);
    EXPECT_EQ(coded, c.body);
  }
  // Two fetches of /moved, and the redirect target was asked for only by the
  // two fetches of /json itself.
  EXPECT_EQ(server.requests_for("/json").size(), 2u);
}

TEST_F(HttpRequest, TransportFailuresKeepTheResponseAndGiveTheLibraryCode) {
  HttpTestServer server;
  server.ServeSilence("/silent");
  ASSERT_TRUE(server.Start());

  struct Case {
    std::string url;
    int code;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port()) + "/", kCouldNotConnect},
      {server.url("/silent"), kTimedOut},
      {"file:///etc/hostname", kUnsupportedProtocol},  // only HTTP and HTTPS go out
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string response = "previous";
    EXPECT_EQ(ch::fetch_with_headers(c.url, "X-A: 1", response, 1, false), 0);
    EXPECT_EQ(response, "previous");
    EXPECT_EQ(ch::fetch_via_public_dns(c.url, "X-A: 1", response, 1), c.code);
    EXPECT_EQ(response, "previous");
  }
}

TEST_F(HttpRequest, PublicResolverRequestStillReachesANamedHost) {
  // This library has no custom-resolver support (or knows "localhost"
  // itself): the request must go out all the same.
  HttpTestServer server;
  server.ServeStatus("/ok", 200, "ok", "text/plain");
  ASSERT_TRUE(server.Start());
  const std::string url = "http://localhost:" + std::to_string(server.port()) + "/ok";
  std::string response;
  EXPECT_EQ(ch::fetch_via_public_dns(url, "", response, 5), 0);
  EXPECT_EQ(response, "ok");
  response.clear();
  EXPECT_EQ(ch::fetch_with_headers(url, "", response, 5, true), 2);
  EXPECT_EQ(response, "ok");
}

TEST_F(HttpRequest, HttpsServersAreVerified) {
  HttpTestServer trusted(Tls::kTrusted), untrusted(Tls::kUntrusted);
  trusted.ServeStatus("/ok", 200, "secure", "text/plain");
  untrusted.ServeStatus("/ok", 200, "forged", "text/plain");
  ASSERT_TRUE(trusted.Start());
  ASSERT_TRUE(untrusted.Start());

  // The system store does not know the test authority.
  std::string response = "previous";
  EXPECT_EQ(ch::fetch_via_public_dns(trusted.url("/ok"), "", response, 5), kPeerFailedVerification);

  ch::set_ca_bundle(test_support::TestCertificates::Get().ca_pem().string());
  EXPECT_EQ(ch::fetch_with_headers(trusted.url("/ok"), "", response, 5, false), 6);
  EXPECT_EQ(response, "secure");

  response = "previous";
  EXPECT_EQ(ch::fetch_with_headers(untrusted.url("/ok"), "", response, 5, false), 0);
  EXPECT_EQ(ch::fetch_via_public_dns(untrusted.url("/ok"), "", response, 5), kPeerFailedVerification);
  EXPECT_EQ(response, "previous");
}

// The public-DNS fallback against a resolver of the test's own: a made-up
// name that only that resolver knows leads to a real server on loopback.
TEST_F(HttpRequest, FallbackResolvesThroughThePublicResolversOnly) {
  test_support::DnsTestServer resolver;
  ASSERT_TRUE(resolver.ok());
  const std::string name = "service.vora-fallback.invalid";
  resolver.AddHost(name, "127.0.0.1");
  HttpTestServer server;
  server.ServeStatus("/version", 200, "{\"retCode\":0}", "application/json");
  ASSERT_TRUE(server.Start());
  const std::string url = "http://" + name + ":" + std::to_string(server.port()) + "/version";
  ch::set_fallback_resolvers(resolver.address());
  test_support::LogCapture log;

  // The system's resolver does not know the name (nor asks ours).
  std::string response = "old";
  EXPECT_EQ(ch::fetch_with_headers(url, "", response, 2, false), 0);
  EXPECT_EQ(resolver.queries_for(name), 0);
  // Through the fallback the request reaches the server, under the name.
  EXPECT_EQ(ch::fetch_via_public_dns(url, "X-A: 1", response, 5), 0);
  EXPECT_EQ(response, "{\"retCode\":0}");
  EXPECT_GT(ch::fetch_with_headers(url, "", response, 5, true), 0);
  EXPECT_GE(resolver.queries_for(name), 2);
  const auto requests = server.requests_for("/version");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Host"), name + ":" + std::to_string(server.port()));
  EXPECT_EQ(requests[0].header("X-A"), "1");
  EXPECT_TRUE(log.contains("public DNS fallback: [" + name + "] resolved through [" + resolver.address() +
                           "] to 127.0.0.1"))
      << log.text();

  // A name the resolver does not know: logged, and the system is tried.
  const std::string unknown = "http://nowhere.vora-fallback.invalid:" + std::to_string(server.port()) + "/version";
  EXPECT_NE(ch::fetch_via_public_dns(unknown, "", response, 3), 0);
  EXPECT_EQ(log.count("WARN", "public DNS fallback failed for [nowhere.vora-fallback.invalid]"), 1) << log.text();
  EXPECT_EQ(server.requests_for("/version").size(), 2u);
  ch::set_fallback_resolvers(std::string());
}

TEST_F(HttpRequest, FallbackKeepsVerifyingTlsAgainstTheHostName) {
  // The server's certificate names localhost and 127.0.0.1, not the made-up
  // name: the pinned address must not make the name check pass.
  test_support::DnsTestServer resolver;
  ASSERT_TRUE(resolver.ok());
  resolver.AddHost("secure.vora-fallback.invalid", "127.0.0.1");
  HttpTestServer server(Tls::kTrusted);
  server.ServeStatus("/version", 200, "secret", "text/plain");
  ASSERT_TRUE(server.Start());
  ch::set_ca_bundle(test_support::TestCertificates::Get().ca_pem().string());
  ch::set_fallback_resolvers(resolver.address());
  std::string response;
  EXPECT_EQ(ch::fetch_via_public_dns("https://secure.vora-fallback.invalid:" + std::to_string(server.port()) + "/version",
                                     "", response, 5),
            kPeerFailedVerification);
  EXPECT_EQ(resolver.queries_for("secure.vora-fallback.invalid"), 1);
  EXPECT_EQ(response, "");
  ch::set_fallback_resolvers(std::string());
}

}  // namespace

namespace {

// The event log's lines for the "create order" interface, which it knows by URL.
class LoggedRequest : public HttpRequest {
 protected:
  void SetUp() override {
    server_.ServeStatus("/api/order/create", 200, "{\"token\":\"SECRET-BODY\"}", "application/json");
    server_.ServeStatus("/api/defence/config", 200, "", "application/json");
    ASSERT_TRUE(server_.Start());
    kx_common::EventLog::Instance().Init(server_.url("/"));
  }

  HttpTestServer server_;
  test_support::LogCapture log_;
};

std::size_t append_upper_case(char* data, std::size_t size, std::size_t count, void* user) {
  for (std::size_t i = 0; i < size * count; ++i) {
    static_cast<std::string*>(user)->push_back(static_cast<char>(std::toupper(data[i])));
  }
  return size * count;
}

std::size_t refuse(char*, std::size_t, std::size_t, void*) { return 0; }

TEST_F(LoggedRequest, RecordsTheExchangeButNeverTheBody) {
  const std::string body = "{\"token\":\"SECRET-BODY\"}";
  std::string response;
  EXPECT_EQ(ch::fetch_logged(server_.url("/api/order/create"), response, nullptr, 5, nullptr, false),
            static_cast<int>(body.size()));
  EXPECT_EQ(response, body);

  const std::string text = log_.text();
  EXPECT_NE(text.find("[请求接口(create):(创建订单)] 参数:"), std::string::npos) << text;
  EXPECT_NE(text.find("[接口响应(create):(创建订单)]curl错误码:0"), std::string::npos) << text;
  EXPECT_EQ(text.find("SECRET-BODY"), std::string::npos);
  // No extra header went out.
  EXPECT_EQ(server_.requests_for("/api/order/create").back().header("X-A"), "");
}

TEST_F(LoggedRequest, WriteCallbackAndFailuresAreHonoured) {
  const std::string url = server_.url("/api/order/create");
  std::string response = "previous";
  // A caller's write callback receives the body with the fetch's own text.
  EXPECT_EQ(ch::fetch_logged(url, response, nullptr, 5, &append_upper_case, true), 23);
  EXPECT_EQ(response, "{\"TOKEN\":\"SECRET-BODY\"}");

  // A callback that refuses the data fails the transfer with the library's
  // write error, which the log records together with the fixed content text.
  response = "previous";
  EXPECT_EQ(ch::fetch_logged(url, response, nullptr, 5, &refuse, false), 0);
  EXPECT_EQ(response, "previous");
  EXPECT_TRUE(log_.contains(
      "[接口响应(create):(创建订单)]curl错误码:23，内容: Get接口不输出具体内容,根据curl的返回值判断是否正常"))
      << log_.text();

  // An empty body counts as nothing received.
  EXPECT_EQ(ch::fetch_logged(server_.url("/api/defence/config"), response, nullptr, 5, nullptr,
                             false),
            0);
  EXPECT_EQ(response, "previous");
  EXPECT_TRUE(log_.contains("[接口响应(config):(防护配置获取)]curl错误码:0"));
}

}  // namespace
