#pragma once
// Name resolution through the public resolvers of the build, for the second
// attempt of a service request when the system's resolver is broken. Debian's
// libcurl has no custom-resolver support, so the name is resolved here with
// c-ares against the resolver list, and the addresses are handed to libcurl
// for that one transfer (CURLOPT_RESOLVE); libcurl still connects to the host
// name, so TLS is verified against it. IPv4 only, as the resolver list is.
// Any thread; uses the network.

#include <chrono>
#include <string>
#include <vector>

#include <curl/curl.h>

namespace kx_common::curl_helper {

// The IPv4 addresses (dotted text) of `host`, asked of the resolvers in
// `resolvers` ("a.b.c.d[:port],..."), within `limit`. Empty when the list is
// unusable, the name has no address, or no resolver answered in time (an INFO
// line then says why). An address literal is given back as it is.
std::vector<std::string> resolve_via(const std::string& host, const std::string& resolvers,
                                     std::chrono::milliseconds limit);

// Prepares `handle`, whose URL is set, to reach `url`'s host through the
// public resolvers: the resolved addresses are pinned for that host and port
// in `pins` (owned by the caller, kept until the transfer ends). Logs what it
// found; on failure it pins nothing, so the transfer resolves through the
// system. Gives the time the resolution took.
std::chrono::milliseconds pin_public_addresses(CURL* handle, const std::string& url, curl_slist*& pins,
                                               std::chrono::milliseconds limit);

// Replaces the build's resolver list for later requests; empty text restores
// it. Only tests call this (to point the fallback at a resolver of their own).
void set_fallback_resolvers(const std::string& resolvers);
// The list in use.
std::string fallback_resolvers();

}  // namespace kx_common::curl_helper
