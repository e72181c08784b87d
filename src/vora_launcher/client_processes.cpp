/*
 * Applies the client-family rules with process_helper, reading the process list afresh on each
 * test.
 */
#include "vora_launcher/client_processes.h"

#include <thread>

#include "kx_common/process/process_helper.h"

namespace client_processes {

namespace ph = kx_common::process_helper;

void stop_orphan_core() {
  if (ph::process_is_exist(kClientExe) || ph::process_is_exist(kDefenderExe)) return;
  ph::terminate_process(std::wstring(kCoreExe));
}

// An attempts value of zero or less skips the loop and returns at once.
void wait_for_client_exit(int attempts, std::chrono::milliseconds pause) {
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (!ph::process_is_exist(kClientExe) && !ph::process_is_exist(kCoreExe) &&
        !ph::process_is_exist(kDefenderExe))
      return;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace client_processes
