/*
 * Resolves a host name to IPv4 addresses through a chosen list of DNS servers using c-ares, and
 * pins the result onto a libcurl handle so the request skips the system resolver. The server list
 * comes from a mutex-guarded override or, when that is empty, from the build settings. resolve_via
 * runs one lookup on a private channel and drives its sockets with poll until the answer arrives
 * or the time limit passes. pin_public_addresses takes the host and port from the URL, resolves
 * the host and adds a CURLOPT_RESOLVE entry. It returns the time it spent so the caller can
 * shorten its own limit.
 */
#include "kx_common/curl/public_dns.h"

#include <arpa/inet.h>
#include <ares.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <mutex>

#include "build_settings.h"
#include "kx_common/log/logger.h"

namespace kx_common::curl_helper {

namespace {

// Guards the override string, so set_fallback_resolvers and fallback_resolvers may run on
// different threads.
std::mutex& resolvers_lock() {
  static std::mutex lock;
  return lock;
}

std::string& resolvers_override() {
  static std::string list;
  return list;
}

// Filled by on_addresses; `done` stays false only while no callback has run, which is how
// run_until_done and resolve_via tell a time-out from an answer.
struct Lookup {
  bool done = false;
  int status = ARES_ENOTFOUND;
  std::vector<std::string> addresses;
};

// Keeps only IPv4 nodes, as dotted text; the status is recorded even when `result` is null.
void on_addresses(void* user, int status, int /*timeouts*/, ares_addrinfo* result) {
  auto* lookup = static_cast<Lookup*>(user);
  lookup->done = true;
  lookup->status = status;
  if (!result) return;
  for (const ares_addrinfo_node* node = result->nodes; node; node = node->ai_next) {
    if (node->ai_family != AF_INET || !node->ai_addr) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(node->ai_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text))) lookup->addresses.push_back(text);
  }
  ares_freeaddrinfo(result);
}

// Runs the channel's queries until `lookup` is done or the deadline passes.
void run_until_done(ares_channel channel, const Lookup& lookup, std::chrono::steady_clock::time_point deadline) {
  while (!lookup.done) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline has passed without an answer; the caller sees `done` still false.
    if (left.count() <= 0) break;
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t count = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      const short events = static_cast<short>((ARES_GETSOCK_READABLE(bits, i) ? POLLIN : 0) |
                                              (ARES_GETSOCK_WRITABLE(bits, i) ? POLLOUT : 0));
      if (events) fds[count++] = pollfd{sockets[i], events, 0};
    }
    // Wake at least every 100 ms so that c-ares can retry on its own timer.
    const int wait = static_cast<int>(std::min<long long>(left.count(), 100));
    // Waits for at most 100 ms, or less when the deadline is nearer: with 250 ms left the wait is
    // 100, with 40 ms left it is 40.
    const int ready = ::poll(fds, count, wait);
    // On a time-out or a poll error, processing with no sockets still lets c-ares run its retry
    // timers.
    if (ready <= 0) {
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      continue;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (!fds[i].revents) continue;
      // Errors and hang-ups count as readable, so c-ares reads the socket and sees the failure.
      const bool readable = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
      const bool writable = fds[i].revents & POLLOUT;
      ares_process_fd(channel, readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
    }
  }
}

}  // namespace

void set_fallback_resolvers(const std::string& resolvers) {
  std::lock_guard<std::mutex> guard(resolvers_lock());
  resolvers_override() = resolvers;
}

std::string fallback_resolvers() {
  std::lock_guard<std::mutex> guard(resolvers_lock());
  return resolvers_override().empty() ? std::string(build_settings::kFallbackResolvers) : resolvers_override();
}

std::vector<std::string> resolve_via(const std::string& host, const std::string& resolvers,
                                     std::chrono::milliseconds limit) {
  in_addr literal{};
  if (inet_pton(AF_INET, host.c_str(), &literal) == 1) return {host};
  // Initialised once per process; a failed initialisation is kept, and every later lookup then
  // returns nothing.
  static const int library = ares_library_init(ARES_LIB_INIT_ALL);
  if (library != ARES_SUCCESS || host.empty()) return {};

  // Only the given resolvers are asked: no hosts file, no search domains.
  ares_options options{};
  options.lookups = const_cast<char*>("b");
  options.ndomains = 0;
  options.domains = nullptr;
  // Each try gets a third of the limit, and never less than 200 ms: a 2500 ms limit gives 833 ms,
  // a 300 ms limit gives 200 ms.
  options.timeout = static_cast<int>(std::max<long long>(limit.count() / 3, 200));
  options.tries = 2;
  ares_channel channel = nullptr;
  if (ares_init_options(&channel, &options,
                        ARES_OPT_LOOKUPS | ARES_OPT_DOMAINS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS)
    return {};
  Lookup lookup;
  // `resolvers` is a comma-separated server list; when c-ares rejects it, no query goes out and
  // the result is empty.
  if (ares_set_servers_ports_csv(channel, resolvers.c_str()) != ARES_SUCCESS) {
    LOG_INFO("fallback resolver list [%s] is not usable", resolvers.c_str());
  } else {
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_INET;
    ares_getaddrinfo(channel, host.c_str(), nullptr, &hints, &on_addresses, &lookup);
    run_until_done(channel, lookup, std::chrono::steady_clock::now() + limit);
    if (!lookup.done) LOG_INFO("no fallback resolver of [%s] answered for [%s] in time", resolvers.c_str(), host.c_str());
    else if (lookup.addresses.empty())
      LOG_INFO("fallback resolvers [%s] found no address for [%s]: %s", resolvers.c_str(), host.c_str(),
               ares_strerror(lookup.status));
  }
  // Ends what is still running; the callback then runs with ARES_EDESTRUCTION.
  ares_destroy(channel);
  // Addresses the callback stored before ares_destroy are kept. A destroyed, unanswered query adds
  // none.
  return lookup.addresses;
}

std::chrono::milliseconds pin_public_addresses(CURL* handle, const std::string& url, curl_slist*& pins,
                                               std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  std::string host, port;
  if (CURLU* parsed = curl_url()) {
    char* part = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
      if (curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) host = part;
      curl_free(part);
      part = nullptr;
      // With CURLU_DEFAULT_PORT, a URL without a port yields its scheme's default, such as 443 for
      // https.
      if (curl_url_get(parsed, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) port = part;
      curl_free(part);
    }
    curl_url_cleanup(parsed);
  }
  in_addr literal{};
  // A leading bracket marks an IPv6 literal. Neither that nor an IPv4 literal needs resolving, so
  // no time is reported as spent.
  if (host.empty() || port.empty() || host[0] == '[' || inet_pton(AF_INET, host.c_str(), &literal) == 1)
    return std::chrono::milliseconds(0);  // nothing to resolve
  const std::string resolvers = fallback_resolvers();
  const std::vector<std::string> addresses = resolve_via(host, resolvers, limit);
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (addresses.empty()) {
    LOG_WARN("public DNS fallback failed for [%s]; the request resolves through the system", host.c_str());
    // The time is reported on failure too, so the caller's remaining limit still shrinks.
    return spent;
  }
  std::string entry = host + ":" + port + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) entry += (i ? "," : "") + addresses[i];
  // If the append fails, `pins` is left as it was and no CURLOPT_RESOLVE is set.
  if (curl_slist* grown = curl_slist_append(pins, entry.c_str())) {
    pins = grown;
    curl_easy_setopt(handle, CURLOPT_RESOLVE, pins);
    LOG_INFO("public DNS fallback: [%s] resolved through [%s] to %s", host.c_str(), resolvers.c_str(),
             entry.substr(host.size() + port.size() + 2).c_str());
  }
  return spent;
}

}  // namespace kx_common::curl_helper
