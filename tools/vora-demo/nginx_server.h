#pragma once
// A private nginx that serves a published release tree on a loopback port,
// the way the launcher's real service (an object store behind a CDN) serves
// it: static files, query strings and request headers ignored, a missing
// object answered with 404 and an object store's "NoSuchKey" body. Its
// configuration, logs and temporary files stay in one directory of our own;
// the machine's nginx configuration is never read. Starts and stops a child
// process; one thread uses one server.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vora_demo {

struct ServedRequest {
  int status = 0;
  std::string method;   // "GET", "HEAD"
  std::string path;     // decoded path, without the query
  std::string query;    // the text after "?", as sent
  std::uint64_t bytes = 0;
};

class NginxServer {
 public:
  NginxServer() = default;
  ~NginxServer();  // stops the server
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // The nginx program on this machine (PATH, then /usr/sbin and /sbin); empty if none.
  static std::filesystem::path FindProgram();

  // Serves `root` at http://`host`:`port``url_path` (the path begins and ends
  // with "/"), with its own files in `state_dir`. Waits
  // until the port answers. While another process holds the port (a second
  // demo or test), keeps trying for up to `busy_wait_seconds`. False, with
  // `error` set, when nginx is missing or does not come up.
  [[nodiscard]] bool Start(const std::filesystem::path& root, const std::filesystem::path& state_dir,
                           const std::string& host, int port, const std::string& url_path,
                           int busy_wait_seconds, std::string& error);

  // Stops the server (graceful, then forced) and waits for it to end.
  void Stop();

  bool running() const { return pid_ > 0; }

  // The requests answered since the last call, in the order they were logged.
  std::vector<ServedRequest> TakeRequests();

  std::filesystem::path access_log() const { return state_dir_ / "access.log"; }
  std::filesystem::path error_log() const { return state_dir_ / "error.log"; }

 private:
  bool StartOnce(const std::filesystem::path& program, std::string& error, bool& port_busy);

  std::filesystem::path state_dir_;
  std::string host_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::uintmax_t log_offset_ = 0;
};

// Splits a base URL "http://HOST[:PORT]/PATH/" into an IPv4 loopback host
// ("localhost" gives 127.0.0.1), the port (80 when none) and the path. False
// for anything else: the demo serves only plain HTTP on loopback.
bool parse_loopback_url(const std::string& url, std::string& host, int& port, std::string& path);

}  // namespace vora_demo
