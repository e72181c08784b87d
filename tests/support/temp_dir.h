#pragma once
// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes out of scope. For tests only.

#include <filesystem>
#include <string>

namespace test_support {

class TempDir {
 public:
  // `tag` becomes part of the directory name, to tell runs apart when debugging.
  explicit TempDir(const std::string& tag = "vora");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / relative, as a wide string (the form the launcher's APIs take).
  std::wstring wide(const std::string& relative = std::string()) const;
  // Writes `bytes` to path() / relative, creating parent directories.
  std::filesystem::path write(const std::string& relative, const std::string& bytes) const;
  // Reads path() / relative whole; empty when it cannot be read.
  std::string read(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

// Paths and wide text in the launcher's form: UTF-8 file names as UTF-32
// text and back. (std::filesystem's own wide conversions follow the C locale
// and fail on non-ASCII names.)
std::wstring to_wide(const std::filesystem::path& path);
std::filesystem::path from_wide(const std::wstring& text);

// Reads a file whole; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The build directory (VORA_BUILD_DIR, set by CTest), for tests that run the
// built executables.
std::filesystem::path build_dir();
// The source tree that build was configured from (its CMakeCache.txt); empty
// when that cannot be read.
std::filesystem::path source_dir();

}  // namespace test_support
