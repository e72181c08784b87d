/*
 * Points the process-wide logger at a fresh temporary directory while the object lives, and reads
 * its files back for assertions. dir_ is built before logger_ because the logger's file prefix
 * comes from it. The destructor restores the old logger first; only then are logger_ and dir_
 * destroyed, in that order.
 */
#include "support/log_capture.h"

#include <filesystem>
#include <sstream>

#include "kx_common/log/logger.h"

namespace test_support {

LogCapture::LogCapture()
    : dir_("vora-log"),
      logger_(std::make_unique<kx_common::FileLogger>(L"test", dir_.wide("log_"))),
      previous_(kx_common::g_logger) {
  logger_->set_level(static_cast<std::int32_t>(kx_common::LogLevel::kAll));
  kx_common::g_logger = logger_.get();
}

LogCapture::~LogCapture() { kx_common::g_logger = previous_; }

std::string LogCapture::text() const {
  std::string out;
  // One file per day: a test that crosses midnight has two.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    out += read_file(entry.path());
  }
  return out;
}

bool LogCapture::contains(const std::string& fragment) const {
  return text().find(fragment) != std::string::npos;
}

int LogCapture::count(const std::string& level, const std::string& fragment) const {
  std::istringstream lines(text());
  std::string line;
  int n = 0;
  // Levels are written padded to five characters ("[ WARN]", "[ERROR]").
  std::string field = level;
  while (field.size() < 5) field.insert(field.begin(), ' ');
  field = "[" + field + "]";
  while (std::getline(lines, line)) {
    // A line counts once however often the fragment appears, and the fragment may sit anywhere on
    // it, even inside the level field.
    if (line.find(field) != std::string::npos && line.find(fragment) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace test_support
