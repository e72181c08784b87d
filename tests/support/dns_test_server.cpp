/*
 * A UDP DNS responder on loopback for tests. The constructor binds a kernel-chosen port and starts
 * Serve on its own thread. Serve polls with a 50 ms timeout, so it sees the destructor's stop_
 * flag within about that time. For each query it parses the question, counts it and looks the name
 * up in hosts_, all under lock_, which AddHost and queries_for also take. Names are lower-cased
 * both on insert and on lookup.
 */
#include "support/dns_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace test_support {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

DnsTestServer::DnsTestServer() {
  // The address keeps port 0, so the kernel picks a free port and getsockname reads it back.
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // On failure fd_ is -1 and no thread starts, so ok() is false and the destructor has nothing
    // to join.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

DnsTestServer::~DnsTestServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void DnsTestServer::AddHost(const std::string& name, const std::string& ipv4) {
  std::lock_guard<std::mutex> guard(lock_);
  hosts_[lower(name)] = ipv4;
}

int DnsTestServer::queries_for(const std::string& name) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = queries_.find(lower(name));
  return found == queries_.end() ? 0 : found->second;
}

void DnsTestServer::Serve() {
  while (!stop_) {
    pollfd ready{fd_, POLLIN, 0};
    // On a time-out or an error, the loop goes round again and rechecks stop_.
    if (::poll(&ready, 1, 50) <= 0) continue;
    unsigned char query[512];
    sockaddr_in from{};
    socklen_t from_size = sizeof(from);
    const ssize_t got = ::recvfrom(fd_, query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    // The first 12 bytes are the DNS header; shorter datagrams are ignored.
    if (got < 12) continue;
    // The question: labels up to the root, then type and class.
    std::string name;
    std::size_t at = 12;
    while (at < static_cast<std::size_t>(got) && query[at] != 0) {
      const std::size_t length = query[at];
      if (length > 63 || at + 1 + length >= static_cast<std::size_t>(got)) break;
      if (!name.empty()) name.push_back('.');
      name.append(reinterpret_cast<const char*>(query + at + 1), length);
      at += 1 + length;
    }
    // The question must still hold the zero root byte plus 2 type and 2 class bytes, so it ends at
    // at + 5.
    if (at + 5 > static_cast<std::size_t>(got) || query[at] != 0) continue;
    const std::size_t question_end = at + 5;
    const int type = (query[at + 1] << 8) | query[at + 2];
    std::string answer_ip;
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++queries_[lower(name)];
      auto found = hosts_.find(lower(name));
      if (found != hosts_.end()) answer_ip = found->second;
    }
    // The reply starts as a copy of the header and question, so the query id and the question are
    // echoed unchanged.
    std::vector<unsigned char> reply(query, query + question_end);
    reply[2] = 0x80 | (query[2] & 0x01);  // a response; recursion desired copied
    reply[3] = 0x80;                      // recursion available, NOERROR
    // The answer, authority and additional counts are cleared; the question count is kept from the
    // query.
    reply[6] = reply[7] = reply[8] = reply[9] = reply[10] = reply[11] = 0;
    in_addr address{};
    if (answer_ip.empty()) {
      reply[3] |= 3;  // NXDOMAIN
    } else if (type == 1 && ::inet_pton(AF_INET, answer_ip.c_str(), &address) == 1) {
      reply[7] = 1;  // one answer: a pointer to the question's name, A, IN, TTL 60, 4 bytes
      const unsigned char record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
      reply.insert(reply.end(), record, record + sizeof(record));
      // s_addr is already in network byte order, so its bytes are copied as they are.
      const auto* bytes = reinterpret_cast<const unsigned char*>(&address.s_addr);
      reply.insert(reply.end(), bytes, bytes + 4);
    }  // other types of a known name: NOERROR without answers
    ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_size);
  }
}

}  // namespace test_support
