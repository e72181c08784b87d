/*
 * Picks the process's window backend once. It is headless when VORA_HEADLESS is exactly "1" or
 * DISPLAY is unset or empty, else X11, falling back to headless when no X connection opens. Get
 * keeps the choice in a function-local static that is never freed.
 */
#include "uikit/backend.h"

#include <cstdlib>
#include <cstring>

#include "kx_common/log/logger.h"

namespace uikit {

namespace {

std::unique_ptr<Backend> ChooseBackend() {
  const char* forced = std::getenv("VORA_HEADLESS");
  if (forced && std::strcmp(forced, "1") == 0) {
    LOG_INFO("windows run headless (VORA_HEADLESS=1)");
    return CreateHeadlessBackend();
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    LOG_INFO("no display: windows run headless");
    return CreateHeadlessBackend();
  }
  if (auto x11 = CreateX11Backend()) return x11;
  LOG_WARN("the X server %s cannot be reached: windows run headless", display);
  return CreateHeadlessBackend();
}

}  // namespace

Backend& Backend::Get() {
  static Backend* backend = ChooseBackend().release();
  return *backend;
}

}  // namespace uikit
