/*
 * Turns the controller's skin package path into a SkinResource.
 */
#include "vora_launcher/wnd/skin_resource.h"

#include "kx_common/other/path_helper.h"
#include "vora_launcher/core_wrapper.h"
#include "vora_launcher/wnd/builtin_package.h"

SkinResource ChooseSkinResource(const std::wstring& skin_package_path) {
  SkinResource r;
  // The built-in resource id is set before the empty check, so it stays set even when a ZIP is
  // chosen.
  r.id = vora_launcher::kBuiltinPackageResourceId;
  if (skin_package_path.empty()) return r;
  r.type = uikit::ResourceType::kZip;
  r.folder = kx_common::path_helper::get_dir_part(skin_package_path);
  r.zip_name = kx_common::path_helper::get_file_name_part(skin_package_path);
  return r;
}

std::wstring CurrentSkinPackagePath() { return g_core ? g_core->GetSkinPackagePath() : std::wstring(); }
