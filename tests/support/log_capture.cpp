#include "support/log_capture.h"

#include <filesystem>
#include <sstream>

namespace test_support {

LogCapture::LogCapture() : dir_("log") {
  logger_ = std::make_unique<kx_common::FileLogger>(L"test", dir_.wide("log_"));
  logger_->set_level(static_cast<std::int32_t>(kx_common::LogLevel::kAll));
  previous_ = kx_common::g_logger;
  kx_common::g_logger = logger_.get();
}

LogCapture::~LogCapture() { kx_common::g_logger = previous_; }

std::string LogCapture::text() const {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) all += read_file(entry.path());
  return all;
}

int LogCapture::count(const std::string& level, const std::string& fragment) const {
  std::istringstream lines(text());
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    if (line.find("[" + level + "]") != std::string::npos && line.find(fragment) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace test_support
