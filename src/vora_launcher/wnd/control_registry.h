#pragma once
// The launcher's own layout tags ("UpdateProgress", "LaunchProgress",
// "FrameImage") and the builder callback that turns them into controls. Each
// custom control class enters its tag during static initialisation, before
// the first window exists; lookups happen on the UI thread.

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "uikit/control.h"
#include "uikit/dialog_builder.h"

class ControlRegistry {
 public:
  using Factory = std::function<uikit::CControlUI*()>;

  static ControlRegistry& Instance();

  // False when the tag is already taken (the first entry stays).
  bool Register(const std::wstring& tag, Factory factory);
  // A new control for `tag`, or none for a tag not entered.
  uikit::CControlUI* Create(const std::wstring& tag) const;

 private:
  mutable std::mutex lock_;
  std::map<std::wstring, Factory> factories_;
};

// Builder callback of both windows: the registry's controls, none otherwise
// (the kit then uses its own).
class CDuiCallback : public uikit::IDialogBuilderCallback {
 public:
  uikit::CControlUI* CreateControl(const std::wstring& tag) override;
};

// Enters `T` under `tag`; each control's file calls it for a namespace-scope
// flag, so the tag is there before the first window exists.
template <typename T>
bool RegisterControl(const wchar_t* tag) {
  return ControlRegistry::Instance().Register(tag, [] { return new T(); });
}
