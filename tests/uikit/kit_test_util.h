#pragma once
// Helpers of the window kit's tests: a configurable test window, PNG images
// drawn on the fly, pixel reads, and packages written into a temp directory.
// The kit runs headless in these tests.

#include <cairo.h>

#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "uikit/window_impl_base.h"

namespace kit_test {

// A solid PNG of `w` x `h`; `paint` may draw over it.
std::string MakePng(int w, int h, uikit::Color fill,
                    const std::function<void(cairo_t*)>& paint = nullptr);

// The pixel at (x, y) as 0xAARRGGBB (alpha-premultiplied as cairo keeps it).
uikit::Color PixelAt(cairo_surface_t* surface, int x, int y);

// True when the colours differ by at most `tolerance` in every channel.
bool Near(uikit::Color a, uikit::Color b, int tolerance = 8);

// A window whose hooks record what the kit does to them.
class TestWindow : public uikit::WindowImplBase {
 public:
  struct Config {
    std::wstring skin_file = L"layout/Test.xml";
    uikit::ResourceType type = uikit::ResourceType::kZip;
    std::wstring folder;
    std::wstring zip_name;
    int resource_id = 0;
    int default_type = -1;
    uikit::IDialogBuilderCallback* callback = nullptr;
  };
  explicit TestWindow(Config config) : config_(std::move(config)) {}

  std::wstring GetWindowClassName() const override { return L"TestWnd"; }

  std::vector<std::wstring> clicks;
  std::vector<unsigned> custom_messages;
  std::vector<unsigned> close_requests;
  int inits = 0;
  int default_type_asked = 0;
  bool keep_open_on_close = false;
  std::function<void(TestWindow&, const std::wstring&)> on_click;
  std::function<void(TestWindow&)> on_init;

 protected:
  std::wstring GetSkinFile() override { return config_.skin_file; }
  uikit::ResourceType GetResourceType() const override { return config_.type; }
  std::wstring GetSkinFolder() override { return config_.folder; }
  std::wstring GetZIPFileName() const override { return config_.zip_name; }
  int GetResourceID() const override { return config_.resource_id; }
  int GetDefaultResourceType() override {
    ++default_type_asked;
    return config_.default_type;
  }
  uikit::IDialogBuilderCallback* GetBuilderCallback() override { return config_.callback; }
  void InitWindow() override {
    ++inits;
    if (on_init) on_init(*this);
  }
  void OnClick(const std::wstring& name) override {
    clicks.push_back(name);
    if (on_click) on_click(*this, name);
  }
  bool OnClose(unsigned value) override {
    close_requests.push_back(value);
    return keep_open_on_close;
  }
  uikit::LRESULT HandleCustomMessage(unsigned msg, uikit::WPARAM, uikit::LPARAM, bool& handled) override {
    if (msg >= uikit::kWmUser || msg == uikit::kWmNcLButtonDblClk || msg == uikit::kWmDestroy) {
      custom_messages.push_back(msg);
    }
    handled = false;
    return 0;
  }

 private:
  Config config_;
};

// A package in `dir` named "skin.zip" with the layout as "layout/Test.xml"
// and the given images; gives the TestWindow configuration that loads it.
TestWindow::Config WritePackage(const test_support::TempDir& dir, const std::string& layout,
                                const std::vector<test_support::ZipEntry>& images = {});

}  // namespace kit_test
