#pragma once
// Options every libcurl transfer of this program shares: URLs may use HTTP and
// HTTPS only, the library raises no signals (transfers run on worker threads),
// and HTTPS servers are always verified (certificate chain and host name).
// By default the system's trust store is used; a PEM bundle set here replaces
// it for later transfers (the tests trust their throw-away CA this way).
// Nothing here touches the network; any thread may call these functions.

#include <curl/curl.h>

#include <string>

namespace kx_common::curl_helper {

// Trust the certificates of the PEM file at `pem_path` instead of the system
// store for every transfer set up afterwards; empty text restores the system
// store. Verification itself cannot be switched off.
void set_ca_bundle(const std::string& pem_path);

// The bundle set by set_ca_bundle; empty while the system store is used.
std::string ca_bundle();

// Applies the shared options to a fresh handle. Gives CURLE_OK, or the first
// setting the library refused (the transfer must then not go out).
[[nodiscard]] CURLcode apply_common_options(CURL* handle);

}  // namespace kx_common::curl_helper
