#pragma once
// What the fuzz targets share: a check that ends the program the way a crash
// does (so libFuzzer keeps the input and the replay fails), and a scratch
// folder that lives as long as the process. For the fuzz targets only.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#define FUZZ_CHECK(condition)                                                              \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

namespace fuzz {

// A private folder under the system's temporary folder, made on first use and
// removed when the process ends normally.
const std::filesystem::path& scratch();

// The bytes as text.
inline std::string text_of(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// True when `path` lies inside `root` (both absolute; no symbolic links
// followed): every element of `root` is a leading element of `path`.
bool is_inside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace fuzz
