#pragma once
// Builds a window's control tree from an XML layout. The root element
// "Window" carries the window's attributes ("size", "caption", "mininfo",
// "bktrans"), its fonts ("Font" with id, name, size, bold, underline, italic)
// and default styles ("Default" with name and value); its first control
// element becomes the root control. Tags the kit does not know go to the
// builder callback; a tag nobody knows is skipped with its children (logged).
// Unknown attributes are ignored. UI thread.

#include <string>

#include "uikit/control.h"

namespace uikit {

class CPaintManagerUI;

class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  // A new control for `tag`, or none when the tag is not the program's.
  virtual CControlUI* CreateControl(const std::wstring& tag) = 0;
};

class CDialogBuilder {
 public:
  // Reads `xml_file` from the manager's resource package and builds the
  // tree, applying the window attributes to `manager`. The root control, not
  // yet attached (AttachDialog does that); none when the file is missing or
  // not a layout (logged at ERROR).
  static CControlUI* Create(const std::wstring& xml_file, CPaintManagerUI* manager,
                            IDialogBuilderCallback* callback);
  // The same from XML text.
  static CControlUI* CreateFromText(const std::string& xml, CPaintManagerUI* manager,
                                    IDialogBuilderCallback* callback);
  // A new control of the kit for `tag` ("Button", "TabLayout" ...); none for
  // a tag the kit does not know.
  static CControlUI* CreateKitControl(const std::wstring& tag);
};

}  // namespace uikit
