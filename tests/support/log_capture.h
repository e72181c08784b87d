#pragma once
// Puts a readable process logger (level ALL, plain lines) into a temporary
// directory for the life of the object, so a test can look for the lines a
// step wrote. Restores the previous logger afterwards. For tests only; not
// for tests that run threads which may still log after it is gone.

#include <memory>
#include <string>

#include "kx_common/log/logger.h"
#include "support/temp_dir.h"

namespace test_support {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far.
  std::string text() const;
  // Lines that contain both `level` (e.g. "ERROR") and `fragment`.
  int count(const std::string& level, const std::string& fragment) const;

 private:
  TempDir dir_;
  std::unique_ptr<kx_common::FileLogger> logger_;
  kx_common::FileLogger* previous_;
};

}  // namespace test_support
