#include "vora_launcher/wnd/builtin_package.h"

// The archive is written by the build (tools/skin_package_gen) and pulled into
// the read-only data of this object file; CMake names its path and rebuilds
// this file when the archive changes.
__asm__(
    ".pushsection .rodata.vora_builtin_skin,\"a\"\n"
    ".balign 16\n"
    ".global vora_builtin_skin_begin\n"
    "vora_builtin_skin_begin:\n"
    ".incbin \"" VORA_BUILTIN_SKIN_ZIP "\"\n"
    ".global vora_builtin_skin_end\n"
    "vora_builtin_skin_end:\n"
    ".popsection\n");

extern "C" const std::uint8_t vora_builtin_skin_begin[];
extern "C" const std::uint8_t vora_builtin_skin_end[];

namespace vora_launcher {

std::span<const std::uint8_t> builtin_layout_package() {
  return {vora_builtin_skin_begin, static_cast<std::size_t>(vora_builtin_skin_end - vora_builtin_skin_begin)};
}

std::shared_ptr<const uikit::ModuleInstance> launcher_module_instance() {
  static const std::shared_ptr<const uikit::ModuleInstance> instance = [] {
    auto module = std::make_shared<uikit::ModuleInstance>();
    module->AddResource(kBuiltinPackageResourceType, kBuiltinPackageResourceId, builtin_layout_package());
    return module;
  }();
  return instance;
}

}  // namespace vora_launcher
