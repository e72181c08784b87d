// Fuzz target: a skin package ("res/skinex.zip", which replaces the built-in
// layout package whole) and the layouts in it. An input that starts like a
// ZIP archive is the package: both windows' layouts are read from it and
// built with the launcher's own controls, laid out and drawn with the images
// it holds. Any other input is a layout's XML, built and drawn with the
// built-in package's images. Nothing may crash or read out of bounds.

#include <cairo.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "target_support.h"
#include "uikit/dialog_builder.h"
#include "uikit/paint_manager.h"
#include "uikit/resource_package.h"
#include "vora_launcher/wnd/builtin_package.h"
#include "vora_launcher/wnd/control_registry.h"

namespace {

// Builds `xml` against `package` and draws it once at the layout's size
// (bounded, as a screen bounds a real window).
void build_and_draw(const std::string& xml, const std::shared_ptr<uikit::ResourcePackage>& package) {
  uikit::CPaintManagerUI manager;
  manager.SetResourcePackage(package);
  CDuiCallback callback;
  uikit::CControlUI* root = uikit::CDialogBuilder::CreateFromText(xml, &manager, &callback);
  if (!root) return;
  FUZZ_CHECK(manager.AttachDialog(root));
  const uikit::Size size = manager.GetInitSize();
  manager.SetClientSize({std::clamp(size.cx, 1, 1024), std::clamp(size.cy, 1, 1024)});
  cairo_surface_t* frame = manager.Render();
  FUZZ_CHECK(frame != nullptr);
  cairo_surface_destroy(frame);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VORA_HEADLESS", "1", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 2 && data[0] == 'P' && data[1] == 'K') {
    auto package = uikit::ResourcePackage::OpenZipInMemory(std::span<const std::uint8_t>(data, size), L"fuzz input");
    if (!package) return 0;
    for (const wchar_t* layout : {L"layout/MainWnd.xml", L"layout/FailedDlg.xml"}) {
      if (const std::optional<std::string> xml = package->Read(layout)) build_and_draw(*xml, package);
    }
    return 0;
  }
  static const auto builtin =
      uikit::ResourcePackage::OpenZipInMemory(vora_launcher::builtin_layout_package(), L"built-in package");
  FUZZ_CHECK(builtin != nullptr);
  build_and_draw(fuzz::text_of(data, size), builtin);
  return 0;
}
