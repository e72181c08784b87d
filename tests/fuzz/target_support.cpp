/*
 * Keeps one scratch folder for the whole process and compares paths element by element, never
 * touching the file system.
 */
#include "target_support.h"

#include <memory>

#include "support/temp_dir.h"

namespace fuzz {

const std::filesystem::path& scratch() {
  static const auto dir = std::make_unique<test_support::TempDir>("vora-fuzz");
  return dir->path();
}

bool is_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of `root`
    // A path shorter than root fails.
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

}  // namespace fuzz
