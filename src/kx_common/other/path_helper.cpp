#include "kx_common/other/path_helper.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "kx_common/other/string_helper.h"

namespace kx_common::path_helper {
namespace {


template <typename S>
typename S::size_type last_separator(const S& path) {
  auto pos = path.rfind(typename S::value_type('\\'));
  if (pos == S::npos) pos = path.rfind(typename S::value_type('/'));
  return pos;
}

std::string executable_path() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::wstring module_path(const void* module) {
  std::string path;
  if (module) {
    // The loader's name of the main program is the command's argv[0] (often
    // relative), so an address inside the executable is answered from /proc.
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(module, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return {};
    if (map && map->l_name && *map->l_name) path = map->l_name;
    else module = nullptr;
  }
  if (!module) path = executable_path();
  std::wstring wide = string_helper::ansi_to_wide(path);
  if (wide.size() > kMaxModulePathChars) wide.resize(kMaxModulePathChars);
  return wide;
}

std::string home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::wstring strip_trailing_separator(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return string_helper::ansi_to_wide(dir);
}

// Reads XDG_DESKTOP_DIR from the user's user-dirs.dirs ("$HOME/..." or absolute).
std::string xdg_user_desktop() {
  std::string config;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c) config = c;
  else config = home_dir() + "/.config";
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    static const std::string kKey = "XDG_DESKTOP_DIR=";
    if (line.rfind(kKey, 0) != 0) continue;
    std::string value = line.substr(kKey.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) value = home_dir() + value.substr(5);
    if (!value.empty() && value.front() == '/') return value;
  }
  return {};
}

}  // namespace

std::wstring get_module_path(const void* module) { return module_path(module); }

std::size_t get_module_path_length() { return string_helper::ansi_to_wide(executable_path()).size(); }

std::wstring get_module_dir(const void* module) {
  std::wstring path = module_path(module);
  auto pos = last_separator(path);
  if (pos == std::wstring::npos) return {};
  if (pos == 0) return path.substr(0, 1);
  return path.substr(0, pos);
}

std::wstring get_exe_file_name() { return get_file_name_part(module_path(nullptr)); }

std::string get_exe_file_name_ansi() { return string_helper::wide_to_ansi(get_exe_file_name()); }

std::wstring get_local_app_data_dir() {
  if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d == '/') return strip_trailing_separator(d);
  std::string home = home_dir();
  if (home.empty()) return {};
  return strip_trailing_separator(home + "/.local/share");
}

std::wstring get_state_dir() {
  if (const char* d = std::getenv("XDG_STATE_HOME"); d && *d == '/') return strip_trailing_separator(d);
  std::string home = home_dir();
  if (home.empty()) return {};
  return strip_trailing_separator(home + "/.local/state");
}

std::wstring get_desktop_dir() {
  std::string desktop = xdg_user_desktop();
  if (desktop.empty()) {
    std::string home = home_dir();
    if (home.empty()) return {};
    desktop = home + "/Desktop";
  }
  return strip_trailing_separator(desktop);
}

std::wstring get_common_desktop_dir() {
  std::string first = "/usr/local/share";
  if (const char* dirs = std::getenv("XDG_DATA_DIRS"); dirs && *dirs) {
    std::string all = dirs;
    std::string head = all.substr(0, all.find(':'));
    if (!head.empty() && head.front() == '/') first = head;
  }
  while (first.size() > 1 && first.back() == '/') first.pop_back();
  return strip_trailing_separator(first + "/applications");
}

std::wstring get_dir_part(const std::wstring& path) {
  auto pos = last_separator(path);
  if (pos == std::wstring::npos) return {};
  return path.substr(0, pos + 1);
}

std::wstring get_file_name_part(const std::wstring& path) {
  auto pos = last_separator(path);
  if (pos == std::wstring::npos) return {};
  return path.substr(pos + 1);
}

std::string get_file_name_part(const std::string& path) {
  auto pos = last_separator(path);
  if (pos == std::string::npos) return {};
  return path.substr(pos + 1);
}

std::wstring get_base_name(const std::wstring& path) {
  std::wstring name = get_file_name_part(path);
  return name.substr(0, name.find(L'.'));
}

std::wstring to_native_separators(const std::wstring& path) {
  std::wstring out = path;
  for (wchar_t& c : out)
    if (c == L'\\') c = L'/';
  return out;
}

}  // namespace kx_common::path_helper
