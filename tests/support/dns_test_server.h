#pragma once
// A small DNS responder on 127.0.0.1 (UDP, a free port) for tests of name
// resolution that must not depend on the system's resolver: it answers A
// queries for the names it was given and NXDOMAIN for everything else, and
// counts the queries it received. Runs on its own thread; the destructor
// stops it. For tests only.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace test_support {

class DnsTestServer {
 public:
  DnsTestServer();
  ~DnsTestServer();
  DnsTestServer(const DnsTestServer&) = delete;
  DnsTestServer& operator=(const DnsTestServer&) = delete;

  // Answers A queries for `name` (case ignored) with `ipv4`.
  void AddHost(const std::string& name, const std::string& ipv4);
  // False when the socket could not be bound.
  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  // "127.0.0.1:PORT", the form of a resolver list entry.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Queries received for `name` so far (any type).
  int queries_for(const std::string& name) const;

 private:
  void Serve();

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::map<std::string, std::string> hosts_;
  std::map<std::string, int> queries_;
  std::thread thread_;
};

}  // namespace test_support
