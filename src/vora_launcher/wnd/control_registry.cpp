#include "vora_launcher/wnd/control_registry.h"

#include "kx_common/log/logger.h"

ControlRegistry& ControlRegistry::Instance() {
  static ControlRegistry* registry = new ControlRegistry();
  return *registry;
}

bool ControlRegistry::Register(const std::wstring& tag, Factory factory) {
  std::lock_guard<std::mutex> guard(lock_);
  return factories_.emplace(tag, std::move(factory)).second;
}

uikit::CControlUI* ControlRegistry::Create(const std::wstring& tag) const {
  Factory factory;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = factories_.find(tag);
    if (it == factories_.end()) return nullptr;
    factory = it->second;
  }
  return factory();
}

// Set by the controls' own files when the program starts. Naming them here
// makes the linker keep those files wherever the callback is used, even in a
// program that never names the control classes themselves.
extern const bool g_update_progress_registered;
extern const bool g_launch_progress_registered;
extern const bool g_frame_image_registered;

uikit::CControlUI* CDuiCallback::CreateControl(const std::wstring& tag) {
  static const bool all_registered =
      g_update_progress_registered && g_launch_progress_registered && g_frame_image_registered;
  if (!all_registered) LOG_ERROR("a custom control failed to enter its tag");
  return ControlRegistry::Instance().Create(tag);
}
