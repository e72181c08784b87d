#pragma once
// Captures the process log for a test: while the object lives, the global
// logger is a readable one (level ALL, no cipher) that writes into a private
// temporary directory; the previous logger comes back on destruction. For
// tests only; create it on the test's thread before the code under test runs.

#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace kx_common {
class FileLogger;
}

namespace test_support {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line written so far (each ends in CR LF).
  std::string text() const;
  bool contains(const std::string& fragment) const;
  // Lines of `level` ("ERROR", "WARN" ...) that contain `fragment`.
  int count(const std::string& level, const std::string& fragment) const;

 private:
  TempDir dir_;
  std::unique_ptr<kx_common::FileLogger> logger_;
  kx_common::FileLogger* previous_;
};

}  // namespace test_support
