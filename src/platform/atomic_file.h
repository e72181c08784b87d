#pragma once
// Replacing a file's whole content so that a crash or a concurrent reader never
// sees a half-written file: the new bytes go to a temporary file beside the
// target, which is then renamed over it. Touches the disk; any thread may call
// it (callers that read, modify and write the same file serialise themselves).

#include <string>

namespace platform {

// Writes `bytes` to `path` (a native, UTF-8 path) by way of a temporary file in
// the same directory. An existing file keeps its permission bits. False when
// the directory does not exist, is not writable, the target is not a regular
// file, or any write fails; the old file is then untouched and no temporary
// file is left behind. Does not create directories.
[[nodiscard]] bool replace_file_atomically(const std::string& path, const std::string& bytes);

}  // namespace platform
