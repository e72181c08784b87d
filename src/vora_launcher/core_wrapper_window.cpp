// The controller's side of the main window: creating it, running its message
// loop, its icon, and forwarding the engine's events to it.

#include "build_settings.h"
#include "kx_common/log/logger.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/settings/ini_store.h"
#include "kx_common/skin_manager/icon_file.h"
#include "uikit/backend.h"
#include "uikit/paint_manager.h"
#include "uikit/ui_base.h"
#include "vora_launcher/core_wrapper.h"
#include "vora_launcher/wnd/builtin_package.h"
#include "vora_launcher/wnd/main_wnd.h"

namespace sh = kx_common::string_helper;

namespace {

// The window title: the product's display name, or with channel branding the
// channel's own name (at most 63 characters).
std::wstring WindowTitle(const std::wstring& launcher_dir) {
  const std::wstring product = sh::utf8_to_wide(build_settings::kProductName);
  if (sh::to_lower(build_settings::kChannelBranding) != "1") return product;
  return kx_common::ini_helper::read_string(launcher_dir + L"/channelconfig.cfg", L"shortcut", L"name", product, 64);
}

}  // namespace

void CoreWrapper::OnUpdateEvent(int code, std::int64_t /*first*/, std::int64_t second, std::int64_t /*third*/) {
  last_event_ = code;
  const std::int64_t current = finished_bytes_ + second;
  if (main_wnd_) main_wnd_->OnProgress(code, total_bytes_, current);
}

bool CoreWrapper::RunMainWindow(void* /*module_instance*/) {
  // The kit reads the built-in layout package from the program's resources,
  // which on this system are linked into the executable itself.
  uikit::CPaintManagerUI::SetInstance(vora_launcher::launcher_module_instance());
  uikit::SetWindowClass("vora-launcher", build_settings::kWindowClass);
  main_wnd_ = std::make_shared<MainWnd>();
  main_wnd_->SetLaunchState(launch_state_, update_type_);
  if (!main_wnd_->Create(0, WindowTitle(LauncherDir()), uikit::kWsOverlappedWindow, 0)) {
    LOG_ERROR("the main window cannot be created");
    return false;
  }
  SetWindowIcon();
  uikit::CPaintManagerUI::MessageLoop();
  return true;
}

void CoreWrapper::SetWindowIcon() {
  const std::wstring path = GetWindowIconPath();
  if (path.empty() || !main_wnd_) return;
  const auto images = kx_common::icon_helper::read_icon_file(path);
  // The icon at its own size: the largest image the file holds.
  const kx_common::icon_helper::IconImage* image = kx_common::icon_helper::pick_icon_image(images, 1 << 16);
  if (!image) {
    LOG_WARN(L"%s holds no readable icon", path.c_str());
    return;
  }
  main_wnd_->SetIcon(image->pixels, image->width, image->height);
}
