#pragma once
// A named lock that marks a running instance of a program, the stand-in for
// a named mutex: a lock file "<name>.lock" in the user's runtime directory,
// held with flock (platform/file_lock.h) for the rest of the process's life.
// The runtime directory is $XDG_RUNTIME_DIR, else a private directory of the
// user's own under /tmp (private_user_dir), never /tmp itself. Touches the
// disk; any thread.

#include <string>

namespace platform {

enum class InstanceLockResult {
  kCreated,      // this process now holds the lock, until it ends
  kAlreadyHeld,  // another holder (another process, or an earlier call) has it
  kFailed,       // the lock file could not be made, opened or locked (errno says why)
};

InstanceLockResult acquire_instance_lock(const std::string& name);

// Where the lock file of `name` lives; empty when there is no safe place
// (no $XDG_RUNTIME_DIR and no usable private directory).
std::string instance_lock_path(const std::string& name);

// "<parent>/vora-<uid>", created 0700 when missing, when it is a directory
// (not a link) owned by us that no one else may enter or write; empty
// otherwise (it is then left as found). Touches the disk.
std::string private_user_dir(const std::string& parent);

}  // namespace platform
