#include "kx_common/process/web_page.h"

#include <cerrno>

#include "kx_common/log/logger.h"
#include "kx_common/process/process_helper.h"

namespace kx_common::process_helper {

bool open_web_page(const std::wstring& url) {
  // Only web addresses: anything else (a path, an option such as "--help")
  // would make the opener do something other than show a page.
  if (!url.starts_with(L"https://") && !url.starts_with(L"http://")) {
    LOG_ERROR(L"not a web address: %s", url.c_str());
    return false;
  }
  ProcessInfo info;
  if (!create_process(std::wstring(), join_command_line({kUrlOpener, url}), std::wstring(), info)) {
    LOG_ERROR("cannot start %ls: %d", kUrlOpener, errno);
    return false;
  }
  LOG_INFO(L"opened %s, pid = %d", url.c_str(), static_cast<int>(info.process_id));
  return true;
}

}  // namespace kx_common::process_helper
