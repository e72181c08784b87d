#pragma once
// One window's share of the kit: its control tree, resource package and image
// cache, fonts and default styles, DPI, control timers, mouse handling and
// painting. Also holds the process-wide module instance the kit reads
// embedded resources from. Everything runs on the UI thread.

#include <cairo.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uikit/control.h"
#include "uikit/font.h"
#include "uikit/render.h"
#include "uikit/resource_package.h"
#include "uikit/ui_base.h"

namespace uikit {

class CWindowWnd;

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  // --- process-wide ---
  // The program's embedded resources; set before the first window that needs them.
  static void SetInstance(std::shared_ptr<const ModuleInstance> instance);
  static std::shared_ptr<const ModuleInstance> GetInstance();
  // Runs the UI thread's message loop until the quit message; its exit code.
  static int MessageLoop();

  void Init(CWindowWnd* window);
  CWindowWnd* GetPaintWindow() const { return window_; }

  // --- resources ---
  void SetResourcePackage(std::shared_ptr<ResourcePackage> package);
  const std::shared_ptr<ResourcePackage>& GetResourcePackage() const { return package_; }
  // The image of `file` from the package, decoded once; none when missing or
  // not a PNG image (logged once).
  std::shared_ptr<Image> GetImage(const std::wstring& file);

  // --- controls ---
  // Takes ownership of the layout's root control and initialises the tree.
  bool AttachDialog(CControlUI* root);
  CControlUI* GetRoot() const { return root_.get(); }
  CControlUI* FindControl(const std::wstring& name) const;
  CControlUI* FindControl(Point point) const;
  // A control is going away: forget its timers and any pointer to it.
  void ReleaseControl(CControlUI* control);

  // --- window attributes from the layout (at 96 DPI) ---
  Size GetInitSize() const { return init_size_; }
  void SetInitSize(Size size) { init_size_ = size; }
  Rect GetCaptionRect() const { return caption_; }
  void SetCaptionRect(const Rect& caption) { caption_ = caption; }
  Size GetMinInfo() const { return min_info_; }
  void SetMinInfo(Size size) { min_info_ = size; }
  bool IsLayered() const { return layered_; }
  void SetLayered(bool layered) { layered_ = layered; }
  Color GetDefaultTextColor() const { return default_text_color_; }
  void SetDefaultTextColor(Color color) { default_text_color_ = color; }

  // --- fonts and default styles ---
  void SetDefaultFont(const std::wstring& face, int size, bool bold, bool underline, bool italic);
  void AddFont(int id, const FontSpec& font);
  // The font `id`; the default font for -1 and for ids never added.
  FontSpec GetFont(int id) const;
  void AddDefaultAttributeList(const std::wstring& control_name, const std::wstring& list);
  std::wstring GetDefaultAttributeList(const std::wstring& control_name) const;

  // --- DPI ---
  int GetMonitorDpi() const;
  int GetDPI() const { return dpi_; }
  // Applies `dpi` (scale = dpi * 100 / 96): lengths, fonts and images are
  // drawn at the new scale and the window keeps its size at 96 DPI.
  void SetDPI(int dpi);
  int GetScale() const { return scale_; }
  // `length` at 96 DPI scaled to the window's DPI (rounded).
  int ScaleValue(int length) const;

  // --- control timers ---
  // `control` receives timer events with `id` every `interval_ms`.
  bool SetTimer(CControlUI* control, unsigned id, unsigned interval_ms);
  bool KillTimer(CControlUI* control, unsigned id);
  void KillTimer(CControlUI* control);
  bool HasTimer(CControlUI* control, unsigned id) const;

  // --- notifications ---
  void AddNotifier(INotifyUI* notifier);
  void SendNotify(CControlUI* control, const std::wstring& type, WPARAM w = 0, LPARAM l = 0);

  // --- drawing ---
  void Invalidate() { invalid_ = true; }
  void NeedUpdate() { need_update_ = true; invalid_ = true; }
  bool IsInvalid() const { return invalid_; }
  Size GetClientSize() const { return client_size_; }
  void SetClientSize(Size size);
  // Lays out (when needed) and draws the whole window into a new ARGB32
  // surface of the client size; the caller destroys it.
  cairo_surface_t* Render();
  // Draws and shows the window when something changed and it is visible.
  void PaintIfNeeded();
  // Draws and shows the window now (a no-op while it is hidden).
  void PaintNow();
  // Headless runs: record the next frame as PNG, named after `reason`.
  void RequestSnapshot(const std::string& reason);
  // Frames shown so far.
  int FramesPresented() const { return frames_; }

  // --- input ---
  // Mouse messages and control timers; true when the message was consumed.
  bool MessageHandler(unsigned msg, WPARAM w, LPARAM l, LRESULT& result);

 private:
  void UpdateLayout();
  void SetHot(CControlUI* control, Point point);

  CWindowWnd* window_ = nullptr;
  std::unique_ptr<CControlUI> root_;
  std::shared_ptr<ResourcePackage> package_;
  std::map<std::wstring, std::shared_ptr<Image>> images_;
  std::map<std::wstring, bool> missing_images_;
  std::vector<INotifyUI*> notifiers_;

  Size init_size_;
  Size client_size_;
  Rect caption_;
  Size min_info_;
  bool layered_ = false;
  Color default_text_color_ = 0xFF000000u;

  FontSpec default_font_;
  std::map<int, FontSpec> fonts_;
  std::map<std::wstring, std::wstring> default_attributes_;

  int dpi_ = 96;
  int scale_ = 100;

  struct ControlTimer {
    CControlUI* control;
    unsigned id;
    unsigned window_timer;
  };
  std::vector<ControlTimer> timers_;
  unsigned next_window_timer_ = 0x10000000u;

  CControlUI* hot_ = nullptr;
  CControlUI* captured_ = nullptr;
  bool invalid_ = true;
  bool need_update_ = true;
  int frames_ = 0;
};

}  // namespace uikit
