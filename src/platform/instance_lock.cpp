#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

std::string instance_lock_path(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string dir = (runtime && *runtime == '/') ? runtime : "/tmp";
  return dir + "/" + name + ".lock";
}

InstanceLockResult acquire_instance_lock(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return InstanceLockResult::kFailed;
  // O_NOFOLLOW: in a shared directory such as /tmp a planted link must not
  // make us create or lock some other file.
  int fd = ::open(instance_lock_path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return InstanceLockResult::kFailed;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return InstanceLockResult::kCreated;  // the descriptor stays open on purpose
  int error = errno;
  ::close(fd);
  return error == EWOULDBLOCK ? InstanceLockResult::kAlreadyHeld : InstanceLockResult::kFailed;
}

}  // namespace platform
