#include "support/http_test_server.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>

#include "support/test_certs.h"

namespace test_support {

namespace {

// Caps the bytes handed to the sink per provider call, so large bodies stream in 256 KiB pieces
// rather than one buffer.
constexpr std::size_t kPieceBytes = 256 * 1024;

// Pattern bytes repeat with a prime period, so that neighbouring blocks of a
// file never look alike.
constexpr std::size_t kPatternPeriod = 65521;

const std::array<char, kPatternPeriod>& pattern_table() {
  // Built once on first use; each byte is the top 8 bits of a state advanced by a multiply-add.
  static const std::array<char, kPatternPeriod> table = [] {
    std::array<char, kPatternPeriod> t{};
    std::uint32_t state = 0x2545F491u;
    for (auto& c : t) {
      state = state * 1664525u + 1013904223u;
      c = static_cast<char>(state >> 24);
    }
    return t;
  }();
  return table;
}

// The byte at offset i is table[i % period], so any range can be produced on its own. For example,
// offset 65520 with count 3 copies table[65520], then table[0] and table[1].
void fill_pattern(std::uint64_t offset, char* out, std::size_t count) {
  const auto& table = pattern_table();
  std::size_t at = static_cast<std::size_t>(offset % kPatternPeriod);
  while (count > 0) {
    const std::size_t n = std::min(count, kPatternPeriod - at);
    std::memcpy(out, table.data() + at, n);
    out += n;
    count -= n;
    at = 0;
  }
}

struct Slice {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

bool parse_number(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars rejects a sign or leading spaces; requiring the end pointer to reach the end of the
  // text also rejects trailing text such as "12x".
  return ec == std::errc() && end == text.data() + text.size();
}

enum class RangeAnswer { kWhole, kPartial, kUnsatisfiable };

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n" against a body of
// `size` bytes. Anything else (several ranges, other units) gets the whole body.
RangeAnswer resolve_range(const std::string& header, std::uint64_t size, Slice& slice) {
  // Examples for size 1000: "bytes=100-199" gives {100, 100}; "bytes=900-" gives {900, 100};
  // "bytes=-50" gives {950, 50}; "bytes=-5000" gives {0, 1000} as partial; "bytes=1000-" is
  // unsatisfiable; "bytes=200-100" gets the whole body.
  slice = {0, size};
  constexpr std::string_view kUnit = "bytes=";
  if (header.compare(0, kUnit.size(), kUnit) != 0) return RangeAnswer::kWhole;
  std::string_view spec(header);
  spec.remove_prefix(kUnit.size());
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) {
    return RangeAnswer::kWhole;
  }
  std::string_view first_text = spec.substr(0, dash), last_text = spec.substr(dash + 1);
  std::uint64_t first = 0, last = 0;
  if (first_text.empty()) {  // suffix: the last n bytes
    if (!parse_number(last_text, last) || last == 0) return RangeAnswer::kUnsatisfiable;
    const std::uint64_t n = std::min(last, size);
    slice = {size - n, n};
    return RangeAnswer::kPartial;
  }
  // A malformed start falls back to the whole body, whereas a malformed or zero suffix is
  // unsatisfiable.
  if (!parse_number(first_text, first)) return RangeAnswer::kWhole;
  if (first >= size) return RangeAnswer::kUnsatisfiable;
  last = size - 1;
  if (!last_text.empty()) {
    if (!parse_number(last_text, last) || last < first) return RangeAnswer::kWhole;
    // An end past the body is clamped, so "bytes=0-9999" on 1000 bytes gives {0, 1000}.
    last = std::min(last, size - 1);
  }
  slice = {first, last - first + 1};
  return RangeAnswer::kPartial;
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

Content Content::FromString(std::string bytes) {
  // The bytes move into one shared string captured by read, so copies of a Content share it.
  // Callers must keep offset + count within size.
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  Content c;
  c.size = shared->size();
  c.read = [shared](std::uint64_t offset, char* out, std::size_t count) {
    std::memcpy(out, shared->data() + offset, count);
  };
  return c;
}

Content Content::Pattern(std::uint64_t size) {
  Content c;
  c.size = size;
  // Pattern bodies hold exactly the bytes that PatternBytes returns for the same offsets, so tests
  // can check downloaded data against PatternBytes.
  c.read = &fill_pattern;
  return c;
}

std::string Content::PatternBytes(std::uint64_t offset, std::size_t count) {
  std::string out(count, '\0');
  fill_pattern(offset, out.data(), count);
  return out;
}

HttpTestServer::HttpTestServer(Tls tls) : tls_(tls) {
  if (tls == Tls::kOff) {
    server_ = std::make_unique<httplib::Server>();
  } else {
    const auto& certs = TestCertificates::Get();
    const CertifiedKey& identity =
        tls == Tls::kTrusted ? certs.trusted_server() : certs.untrusted_server();
    server_ = std::make_unique<httplib::SSLServer>(identity.certificate, identity.key);
  }
  // Short idle times let Stop() return quickly after the last client.
  server_->set_keep_alive_timeout(1);
  // Bounds how long a stalled client keeps a worker busy.
  server_->set_read_timeout(5);
  server_->set_write_timeout(5);
  // Runs before route matching for every request, including those with no route; Unhandled lets
  // routing go on.
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    Record(request);
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

HttpTestServer::~HttpTestServer() { Stop(); }

bool HttpTestServer::Start(int port) {
  // A second Start on a running server returns true without binding again.
  if (thread_.joinable()) return true;
  if (port > 0) {
    // bind_to_port reports success as a bool, while bind_to_any_port returns the port itself or a
    // negative value.
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  } else {
    port_ = server_->bind_to_any_port("127.0.0.1");
  }
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The library's stop() does nothing until its loop has started, so a
  // server stopped at once would never end: wait for the loop.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return server_->is_running();
}

void HttpTestServer::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Setting stopping_ under the lock means a Pause between its predicate check and its wait
    // cannot miss the notify. stopping_ is never reset.
    stopping_ = true;
  }
  wake_.notify_all();
  // A second call, e.g. from the destructor after an explicit Stop, finds the thread already
  // joined and only sets the flag again.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string HttpTestServer::url(const std::string& path) const {
  return std::string(tls_ == Tls::kOff ? "http" : "https") + "://127.0.0.1:" +
         std::to_string(port_) + path;
}

bool HttpTestServer::Pause(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> guard(lock_);
  // Returns true when the limit passes without a stop and false once stopping_ is set, so `while
  // (Pause(...))` blocks until Stop in slices of the given length.
  return !wake_.wait_for(guard, limit, [this] { return stopping_; });
}

void HttpTestServer::Record(const httplib::Request& request) {
  RecordedRequest r;
  r.method = request.method;
  r.path = request.path;
  r.remote_port = request.remote_port;
  for (const auto& [name, value] : request.headers) r.headers.emplace(name, value);
  std::lock_guard<std::mutex> guard(lock_);
  requests_.push_back(std::move(r));
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Returns a copy, so callers iterate without holding lock_ while the server thread appends.
  return requests_;
}

std::vector<RecordedRequest> HttpTestServer::requests_for(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void HttpTestServer::ServeContent(const std::string& path, Content content, bool honour_ranges,
                                  std::uint64_t sent_limit, Fault fault) {
  // Every handler call shares the one Content through this pointer.
  auto shared = std::make_shared<const Content>(std::move(content));
  server_->Get(path, [this, shared, honour_ranges, sent_limit, fault](
                         const httplib::Request& request, httplib::Response& response) {
    // The library would cut the body to the asked range again; this route
    // answers ranges itself.
    const_cast<httplib::Request&>(request).ranges.clear();
    const std::uint64_t size = shared->size;
    Slice slice{0, size};
    // With honour_ranges false, the Range header is ignored and the whole body is sent with 200.
    if (honour_ranges && request.has_header("Range")) {
      switch (resolve_range(request.get_header_value("Range"), size, slice)) {
        case RangeAnswer::kWhole:
          break;
        case RangeAnswer::kPartial:
          response.status = 206;
          response.set_header("Content-Range", "bytes " + std::to_string(slice.first) + "-" +
                                                   std::to_string(slice.first + slice.length - 1) +
                                                   "/" + std::to_string(size));
          break;
        case RangeAnswer::kUnsatisfiable:
          response.status = 416;
          response.set_header("Content-Range", "bytes */" + std::to_string(size));
          response.set_content(std::string(), "application/octet-stream");
          return;
      }
    } else {
      response.status = 200;
    }
    if (honour_ranges) response.set_header("Accept-Ranges", "bytes");
    // An empty body is sent as plain empty content rather than through a provider of length 0.
    if (slice.length == 0) {
      response.set_content(std::string(), "application/octet-stream");
      return;
    }
    response.set_content_provider(
        static_cast<std::size_t>(slice.length), "application/octet-stream",
        [this, shared, slice, sent_limit, fault](std::size_t offset, std::size_t length,
                                                 httplib::DataSink& sink) {
          // offset counts bytes of this response body, not of the file. For example, sent_limit
          // 1000 on "bytes=500-" sends file bytes 500..1499 and then cuts the connection.
          if (offset >= sent_limit) {
            if (fault == Fault::kStall) {
              // kStall keeps the connection open and silent until Stop; kDrop closes it at once.
              while (Pause(std::chrono::milliseconds(200))) {
              }
            }
            return false;  // the library closes the connection
          }
          // n is capped by the piece size and by what sent_limit still allows: for length 1 MiB,
          // offset 0 and sent_limit 100000, n is 100000.
          std::size_t n = std::min<std::size_t>(length, kPieceBytes);
          n = static_cast<std::size_t>(std::min<std::uint64_t>(n, sent_limit - offset));
          std::string piece(n, '\0');
          // Adding slice.first maps a body offset to a content offset.
          shared->read(slice.first + offset, piece.data(), n);
          return sink.write(piece.data(), n);
        });
  });
}

void HttpTestServer::ServeFile(const std::string& path, Content content) {
  // UINT64_MAX is never reached, so the body is never cut off.
  ServeContent(path, std::move(content), true, UINT64_MAX, Fault::kDrop);
}

void HttpTestServer::ServeIgnoringRanges(const std::string& path, Content content) {
  ServeContent(path, std::move(content), false, UINT64_MAX, Fault::kDrop);
}

void HttpTestServer::ServeFaulty(const std::string& path, Content content, std::uint64_t sent,
                                 Fault fault) {
  ServeContent(path, std::move(content), true, sent, fault);
}

void HttpTestServer::ServeChunked(const std::string& path, std::string body) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  server_->Get(path, [shared](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        "application/octet-stream", [shared](std::size_t offset, httplib::DataSink& sink) {
          // offset is the count of bytes already written; each call writes up to 256 KiB, and
          // done() ends the chunked body.
          if (offset < shared->size()) {
            return sink.write(shared->data() + offset,
                              std::min(kPieceBytes, shared->size() - offset));
          }
          sink.done();
          return true;
        });
  });
}

void HttpTestServer::ServeStatus(const std::string& path, int status, std::string body,
                                 std::string content_type,
                                 std::multimap<std::string, std::string> headers) {
  // Everything is captured by value, so every request gets the same status, headers and body.
  server_->Get(path, [=](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    for (const auto& [name, value] : headers) response.set_header(name, value);
    response.set_content(body, content_type);
  });
}

void HttpTestServer::ServeHeaderEcho(const std::string& path) {
  server_->Get(path, [](const httplib::Request& request, httplib::Response& response) {
    std::string body;
    // Each request header becomes one "name: value" line, so tests can see exactly which headers
    // the client sent.
    for (const auto& [name, value] : request.headers) body += name + ": " + value + "\n";
    response.set_content(body, "text/plain");
  });
}

void HttpTestServer::ServeSilence(const std::string& path) {
  server_->Get(path, [this](const httplib::Request&, httplib::Response& response) {
    // Holds the request without answering until Stop, and only then sets 503.
    while (Pause(std::chrono::milliseconds(200))) {
    }
    response.status = 503;
  });
}

}  // namespace test_support
