#pragma once
// libcurl's process-wide initialisation for test programs, which have no
// launcher entry to do it. Idempotent and safe from any thread; the library
// stays initialised until the process ends.

namespace test_support {

void ensure_curl_initialized();

}  // namespace test_support
