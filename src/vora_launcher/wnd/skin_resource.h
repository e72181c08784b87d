#pragma once
// Where the windows take their layout package from: the external package
// ("res/skinex.zip" beside the launcher) when the controller names one, else
// the package built into the program. Pure text work; any thread.

#include <string>

#include "uikit/resource_package.h"

struct SkinResource {
  uikit::ResourceType type = uikit::ResourceType::kZipResource;
  int id = 0;                // the built-in package's resource id
  std::wstring folder;       // with its trailing separator; empty for the built-in package
  std::wstring zip_name;     // "skinex.zip"; empty for the built-in package
};

// `skin_package_path` empty: the built-in package (type 4, id 129). Otherwise
// a ZIP file (type 2): the folder is the path's directory part with its
// trailing separator, the ZIP name its file-name part.
SkinResource ChooseSkinResource(const std::wstring& skin_package_path);

// The controller's answer (CoreWrapper::GetSkinPackagePath), or empty while
// there is no controller.
std::wstring CurrentSkinPackagePath();
