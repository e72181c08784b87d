#pragma once
// Helpers of the launcher window tests: a window that shows one of the
// launcher's layouts from the built-in package (or a package on disk) with
// the launcher's builder callback, pixel reads, and the folder the rendered
// pages are written to. The kit runs headless in these tests.

#include <cairo.h>

#include <filesystem>
#include <string>

#include "uikit/window_impl_base.h"
#include "vora_launcher/wnd/control_registry.h"

namespace window_test {

class LayoutWindow : public uikit::WindowImplBase {
 public:
  // `zip_path` empty: the built-in package.
  LayoutWindow(std::wstring layout, std::wstring zip_path = {});
  std::wstring GetWindowClassName() const override { return class_name_; }
  void SetClassName(std::wstring name) { class_name_ = std::move(name); }

 protected:
  std::wstring GetSkinFile() override { return layout_; }
  uikit::ResourceType GetResourceType() const override;
  int GetResourceID() const override;
  std::wstring GetSkinFolder() override;
  std::wstring GetZIPFileName() const override;
  uikit::IDialogBuilderCallback* GetBuilderCallback() override { return &callback_; }

 private:
  std::wstring layout_;
  std::wstring zip_path_;
  std::wstring class_name_ = L"LayoutWnd";
  CDuiCallback callback_;
};

uikit::Color PixelAt(cairo_surface_t* surface, int x, int y);
// Channel-wise distance check.
bool Near(uikit::Color a, uikit::Color b, int tolerance);
// build/snapshots, created on demand.
std::filesystem::path SnapshotDir();
// The built-in package as the build wrote it to disk.
std::filesystem::path BuiltinPackageFile();

}  // namespace window_test
