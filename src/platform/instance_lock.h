#pragma once
// A named lock that marks a running instance of a program, the stand-in for
// a named mutex: a lock file "<name>.lock" under $XDG_RUNTIME_DIR (else /tmp),
// held with flock for the rest of the process's life. The descriptor is
// close-on-exec, so programs the holder starts do not inherit the lock; the
// lock ends with the process however it ends. Touches the disk; any thread.

#include <string>

namespace platform {

enum class InstanceLockResult {
  kCreated,      // this process now holds the lock, until it ends
  kAlreadyHeld,  // another holder (another process, or an earlier call) has it
  kFailed,       // the lock file could not be opened or locked
};

InstanceLockResult acquire_instance_lock(const std::string& name);

// Where the lock file of `name` lives.
std::string instance_lock_path(const std::string& name);

}  // namespace platform
