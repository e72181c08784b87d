// The demo's private nginx: it serves a release tree as the launcher's
// service does (static files, query and headers ignored, "NoSuchKey" for a
// missing object) and tells which requests it answered.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "vora-demo/nginx_server.h"

namespace {

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

TEST(DemoServer, ServesTheTreeLikeAnObjectStore) {
  if (vora_demo::NginxServer::FindProgram().empty()) GTEST_SKIP() << "nginx is not installed";
  test_support::TempDir dir("vora-demo-server");
  dir.write("www/kq-version/version/upgrade", R"({"retData":{"version":1811}})");
  dir.write("www/releases/1811/files/product/data/a b#1.txt", "content");
  const int port = free_port();
  vora_demo::NginxServer server;
  std::string error;
  ASSERT_TRUE(server.Start(dir.path() / "www", dir.path() / "nginx", "127.0.0.1", port, "/cdn/", 0, error)) << error;

  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  client.set_read_timeout(5);
  auto answer = client.Get("/cdn/kq-version/version/upgrade?channel=runvanevora", {{"sign", "0123abcd"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"retData":{"version":1811}})");
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-cache");  // it changes with every release
  auto file = client.Get("/cdn/releases/1811/files/product/data/a%20b%231.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->body, "content");
  auto missing = client.Get("/cdn/releases/1811/product.zip");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_NE(missing->body.find("<Code>NoSuchKey</Code>"), std::string::npos) << missing->body;
  auto outside = client.Get("/kq-version/version/upgrade");  // not below the base path
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->status, 404);

  // nginx logs a request just after answering it.
  std::vector<vora_demo::ServedRequest> requests;
  for (int i = 0; i < 100 && requests.size() < 4; ++i) {
    if (i) ::usleep(20000);
    for (auto& request : server.TakeRequests()) requests.push_back(request);
  }
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, "/cdn/kq-version/version/upgrade");
  EXPECT_EQ(requests[0].query, "channel=runvanevora");
  EXPECT_EQ(requests[0].status, 200);
  EXPECT_EQ(requests[1].path, "/cdn/releases/1811/files/product/data/a b#1.txt");
  EXPECT_EQ(requests[1].bytes, 7u);
  EXPECT_EQ(requests[2].status, 404);
  EXPECT_TRUE(server.TakeRequests().empty());  // each request is reported once

  // A second server on the same port does not come up, and says why.
  vora_demo::NginxServer second;
  EXPECT_FALSE(second.Start(dir.path() / "www", dir.path() / "nginx2", "127.0.0.1", port, "/", 0, error));
  EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;

  server.Stop();
  EXPECT_FALSE(server.running());
  EXPECT_FALSE(client.Get("/cdn/kq-version/version/upgrade"));
}

TEST(DemoServer, AcceptsOnlyPlainLoopbackBaseUrls) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* path;
  };
  for (const Case& c : {Case{"http://127.0.0.1:18790/", true, "127.0.0.1", 18790, "/"},
                        Case{"http://localhost/cdn", true, "127.0.0.1", 80, "/cdn/"},
                        Case{"http://127.0.0.2:8080/a/b/", true, "127.0.0.2", 8080, "/a/b/"},
                        Case{"https://127.0.0.1:18790/", false, "", 0, ""},
                        Case{"http://10.0.0.1:18790/", false, "", 0, ""},
                        Case{"http://ops.example.com/", false, "", 0, ""},
                        Case{"http://127.0.0.1:0/", false, "", 0, ""},
                        Case{"http://127.0.0.1:18790/a;b/", false, "", 0, ""}}) {
    std::string host, path;
    int port = 0;
    EXPECT_EQ(vora_demo::parse_loopback_url(c.url, host, port, path), c.ok) << c.url;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.url;
      EXPECT_EQ(port, c.port) << c.url;
      EXPECT_EQ(path, c.path) << c.url;
    }
  }
}
