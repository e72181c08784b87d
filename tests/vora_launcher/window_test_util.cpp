/*
 * Implements the window test helpers. LayoutWindow tells the kit which layout file to load and
 * whether it comes from the embedded package or from a ZIP on disk. The free functions read pixels
 * from cairo surfaces, compare colours, and locate folders in the build tree.
 */
#include "window_test_util.h"

#include <cstdlib>
#include <cstring>

#include "kx_common/other/path_helper.h"
#include "support/temp_dir.h"
#include "uikit/paint_manager.h"
#include "vora_launcher/wnd/builtin_package.h"

namespace window_test {

namespace {

// Every test here runs the kit headless, whatever the machine's display; only
// the child run of the X11 test shows its windows on the X server it is given.
struct ForceHeadless {
  ForceHeadless() {
    if (!std::getenv("VORA_X11_CHILD")) setenv("VORA_HEADLESS", "1", 1);
  }
} force_headless;

}  // namespace

LayoutWindow::LayoutWindow(std::wstring layout, std::wstring zip_path)
    : layout_(std::move(layout)), zip_path_(std::move(zip_path)) {
  // Registers the launcher module's instance with the paint manager on every construction, before
  // Create is ever called on the window.
  uikit::CPaintManagerUI::SetInstance(vora_launcher::launcher_module_instance());
}

uikit::ResourceType LayoutWindow::GetResourceType() const {
  // An empty path selects the package embedded as a resource, identified by GetResourceID.
  // Otherwise the ZIP on disk is used, which GetSkinFolder and GetZIPFileName split into its
  // folder and its file name.
  return zip_path_.empty() ? uikit::ResourceType::kZipResource : uikit::ResourceType::kZip;
}

int LayoutWindow::GetResourceID() const { return vora_launcher::kBuiltinPackageResourceId; }

std::wstring LayoutWindow::GetSkinFolder() { return kx_common::path_helper::get_dir_part(zip_path_); }

std::wstring LayoutWindow::GetZIPFileName() const { return kx_common::path_helper::get_file_name_part(zip_path_); }

uikit::Color PixelAt(cairo_surface_t* surface, int x, int y) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::uint32_t v = 0;
  // Reads one native-endian 32-bit ARGB word. Rows are addressed by stride, which can exceed
  // width*4: x=3, y=2 reads at 2*stride+12.
  std::memcpy(&v, data + y * cairo_image_surface_get_stride(surface) + x * 4, 4);
  return v;
}

bool Near(uikit::Color a, uikit::Color b, int tolerance) {
  // Compares all four bytes, alpha included. Any single channel that differs by more than
  // tolerance fails the whole comparison.
  for (int shift = 0; shift < 32; shift += 8) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) {
      return false;
    }
  }
  return true;
}

std::filesystem::path SnapshotDir() {
  const auto dir = test_support::build_dir() / "snapshots";
  // create_directories does nothing when the folder already exists, and this overload throws if it
  // cannot create it.
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path BuiltinPackageFile() {
  return test_support::build_dir() / "generated" / "skin" / "builtin_skin.zip";
}

}  // namespace window_test
