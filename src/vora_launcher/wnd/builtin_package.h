#pragma once
// The built-in layout package: a ZIP archive embedded in the program when it
// is built (layouts and images of both windows), offered to the window kit as
// the program's resource "ZIPRES" 129. Reads nothing from disk; any thread.

#include <cstdint>
#include <memory>
#include <span>

#include "uikit/resource_package.h"

namespace vora_launcher {

inline constexpr int kBuiltinPackageResourceId = 129;
inline constexpr wchar_t kBuiltinPackageResourceType[] = L"ZIPRES";

// The archive's bytes, valid for the life of the process.
std::span<const std::uint8_t> builtin_layout_package();

// The program's resources as the window kit reads them (the built-in package
// as ZIPRES 129). The same object on every call.
std::shared_ptr<const uikit::ModuleInstance> launcher_module_instance();

}  // namespace vora_launcher
