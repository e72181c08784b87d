// The controller's side of the main window: creating it, running its message
// loop, its icon, and forwarding the engine's events to it.
//
// REALITY: the main window is not part of the program yet. Until it is, no
// window can be shown: the road that needs one logs why and ends, and events
// (which only a window's worker produces) have nowhere to go.

#include "kx_common/log/logger.h"
#include "vora_launcher/core_wrapper.h"

void CoreWrapper::OnUpdateEvent(int code, std::int64_t /*first*/, std::int64_t second, std::int64_t /*third*/) {
  last_event_ = code;
  const std::int64_t current = finished_bytes_ + second;
  (void)current;  // for the window's progress operation, with total_bytes_
}

bool CoreWrapper::RunMainWindow(void* /*module_instance*/) {
  LOG_ERROR("main window unavailable: launch state %d, update type %d", static_cast<int>(launch_state_),
            update_type_);
  return false;
}

void CoreWrapper::SetWindowIcon() {}
