#pragma once
// The base of the program's windows: a CWindowWnd with a paint manager whose
// layout is loaded from the window's resource package before the init hook
// runs. A window answers the kit's questions by overriding the hooks below:
// its class name, layout file, where the package is (resource type, id,
// folder, ZIP name), what to fall back to when the layout cannot be loaded,
// and what to do on init, click, close and on messages the base leaves alone.
//
// Failed layout: the kit asks GetDefaultResourceType; a type other than -1
// loads the layout again from that source; when that fails too (or the
// answer is -1) the kit reports the failure (log at ERROR and standard error)
// and ends the process with exit code 1.
//
// Headless runs: a modal window takes its answers from VORA_HEADLESS_ANSWERS
// (comma-separated control names, clicked in order, shared by the process);
// with none left it is closed as by the user (value 0). UI thread only.

#include <string>

#include "uikit/control.h"
#include "uikit/dialog_builder.h"
#include "uikit/paint_manager.h"
#include "uikit/resource_package.h"
#include "uikit/window.h"

namespace uikit {

class WindowImplBase : public CWindowWnd, public INotifyUI {
 public:
  WindowImplBase();
  ~WindowImplBase() override;

  CPaintManagerUI& GetPaintManager() { return m_pm; }
  CControlUI* FindControl(const std::wstring& name) const { return m_pm.FindControl(name); }

  // INotifyUI: "click" goes to OnClick with the control's name.
  void Notify(TNotifyUI& msg) override;

  void PaintIfNeeded() override { m_pm.PaintIfNeeded(); }
  void InvalidateAll() override { m_pm.Invalidate(); }

 protected:
  // --- the window's answers ---
  virtual std::wstring GetSkinFile() = 0;
  virtual ResourceType GetResourceType() const { return ResourceType::kFile; }
  virtual int GetResourceID() const { return 0; }
  virtual std::wstring GetSkinFolder() { return {}; }
  virtual std::wstring GetZIPFileName() const { return {}; }
  // The resource type to load from when the layout failed; -1 for none.
  virtual int GetDefaultResourceType() { return -1; }
  virtual IDialogBuilderCallback* GetBuilderCallback() { return nullptr; }
  // --- hooks ---
  virtual void InitWindow() {}
  virtual void OnClick(const std::wstring& control_name) { (void)control_name; }
  // The window is asked to close (kWmClose, with its value). Give true to
  // keep it open; the default lets it close.
  virtual bool OnClose(unsigned value) {
    (void)value;
    return false;
  }
  // Messages the base leaves alone; set `handled` to stop the default.
  virtual LRESULT HandleCustomMessage(unsigned msg, WPARAM w, LPARAM l, bool& handled) {
    (void)msg, (void)w, (void)l;
    handled = false;
    return 0;
  }

  LRESULT HandleMessage(unsigned msg, WPARAM w, LPARAM l) override;
  cairo_surface_t* RenderForSnapshot() override { return m_pm.Render(); }

  // The package of `type` as this window describes it; empty when it cannot
  // be opened. Touches the disk for type 1 and 2.
  std::shared_ptr<ResourcePackage> OpenResource(ResourceType type);

  CPaintManagerUI m_pm;

 private:
  LRESULT OnCreate();
  bool LoadLayout(ResourceType type);
  void AnswerHeadless();
};

// The next headless answer (a control name), or empty when none is left.
// Re-reads VORA_HEADLESS_ANSWERS when its text changed. UI thread.
std::wstring NextHeadlessAnswer();

}  // namespace uikit
