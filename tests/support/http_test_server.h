#pragma once
// An in-process HTTP or HTTPS server on 127.0.0.1 with a free port, for tests
// and benchmarks (cpp-httplib underneath). Add routes, Start(), point clients
// at url("/path"); the destructor stops it. Ready-made routes cover what
// download and request code has to cope with: files with HEAD and byte ranges,
// servers that ignore ranges or announce no length, fixed status answers,
// connections that stall or drop in the middle of a body. Every route records
// the requests it receives. Handlers run on the server's own threads; a
// handler that waits must use Pause() so that Stop() can end it.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

enum class Tls {
  kOff,        // plain HTTP
  kTrusted,    // HTTPS with the certificate TestCertificates' authority signed
  kUntrusted,  // HTTPS with the self-signed certificate nobody trusts
};

// What a route received (header names as sent; lookups are case-sensitive).
struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;
  int remote_port = 0;  // the client's port: requests on one connection share it
  std::string header(const std::string& name) const;  // first value, or empty
};

// A body of `size` bytes produced on demand: `read` fills `out` with the
// `count` bytes starting at `offset`. Lets a route serve large bodies
// without holding them in memory.
struct Content {
  std::uint64_t size = 0;
  std::function<void(std::uint64_t offset, char* out, std::size_t count)> read;

  static Content FromString(std::string bytes);
  // Deterministic bytes (byte i is a function of i only), for large files.
  static Content Pattern(std::uint64_t size);
  // The bytes Pattern(size) serves from `offset`, for comparing with a download.
  static std::string PatternBytes(std::uint64_t offset, std::size_t count);
};

class HttpTestServer {
 public:
  explicit HttpTestServer(Tls tls = Tls::kOff);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // The underlying server, to add custom routes before Start().
  httplib::Server& routes() { return *server_; }

  // Binds to 127.0.0.1 on `port` (0: a free one) and serves on a background
  // thread. Returns once connections are accepted; false when the port could
  // not be bound.
  bool Start(int port = 0);
  // Ends every Pause(), stops serving and joins the server's threads.
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path (or https).
  std::string url(const std::string& path) const;

  // For handlers: sleeps for `limit`, or less once Stop() has begun.
  // True when the full time passed, false when the server is stopping.
  bool Pause(std::chrono::milliseconds limit);

  // Every request received so far, in order of arrival.
  std::vector<RecordedRequest> requests() const;
  // Requests for `path` (any method) so far.
  std::vector<RecordedRequest> requests_for(const std::string& path) const;

  // --- ready-made routes (GET; HEAD answers with the GET's headers) ----------
  // A file with Content-Length and single byte ranges ("bytes=a-b", "a-",
  // "-n"): 206 with Content-Range, 416 for a start beyond the end.
  void ServeFile(const std::string& path, Content content);
  // Always 200 with the whole body and its length, whatever Range asks.
  void ServeIgnoringRanges(const std::string& path, Content content);
  // 200 with a chunked body: neither GET nor HEAD announces a length.
  void ServeChunked(const std::string& path, std::string body);
  // A fixed answer: `status`, `body` (may be empty), extra headers.
  void ServeStatus(const std::string& path, int status, std::string body,
                   std::string content_type = "text/html",
                   std::multimap<std::string, std::string> headers = {});
  // Echoes the request's headers as "Name: value" lines in the body.
  void ServeHeaderEcho(const std::string& path);
  // Announces `content` (with ranges as ServeFile) but sends only the first
  // `sent` bytes of the answer's body, then goes silent until Stop(), or
  // (Fault::kDrop) closes the connection at once.
  enum class Fault { kStall, kDrop };
  void ServeFaulty(const std::string& path, Content content, std::uint64_t sent, Fault fault);
  // Accepts the request, then sends nothing at all until Stop().
  void ServeSilence(const std::string& path);

 private:
  void Record(const httplib::Request& request);
  void ServeContent(const std::string& path, Content content, bool honour_ranges,
                    std::uint64_t sent_limit, Fault fault);

  Tls tls_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;

  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<RecordedRequest> requests_;
};

}  // namespace test_support
