#include "kx_common/other/path_helper.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kx_common/other/string_helper.h"

namespace kx_common::path_helper {
namespace {

// Module paths are read into a buffer of 260 characters, as the launcher always has.
constexpr std::size_t kModulePathChars = 260;

template <typename S>
typename S::size_type last_separator(const S& path) {
  auto pos = path.rfind(typename S::value_type('\\'));
  if (pos == S::npos) pos = path.rfind(typename S::value_type('/'));
  return pos;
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
  if (!module) {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n > 0) path.assign(buffer, static_cast<std::size_t>(n));
  }
  std::wstring wide = string_helper::ansi_to_wide(path);
  if (wide.size() > kModulePathChars - 1) wide.resize(kModulePathChars - 1);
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

// The value of one line "XDG_DESKTOP_DIR=\"...\"" of user-dirs.dirs, read the
// way the file is written rather than by a shell: a double-quoted text with
// backslash escapes, starting with "$HOME" (alone or before a "/") or with "/";
// nothing else is expanded. Empty for a line that is not such a value.
std::string user_dirs_value(const std::string& line, const std::string& home) {
  static const std::string kKey = "XDG_DESKTOP_DIR";
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line.compare(at, kKey.size(), kKey) != 0) return {};
  at = line.find_first_not_of(" \t", at + kKey.size());
  if (at == std::string::npos || line[at] != '=') return {};
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string::npos || line[at] != '"') return {};
  std::string value;
  bool closed = false;
  bool from_home = false;
  for (std::size_t i = at + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      closed = true;
      if (line.find_first_not_of(" \t", i + 1) != std::string::npos) return {};
      break;
    }
    if (c == '\\' && i + 1 < line.size()) {
      value.push_back(line[++i]);
    } else if (c == '$') {
      // Only a leading "$HOME" (not "$HOMEDIR") means anything.
      if (i != at + 1 || line.compare(i, 5, "$HOME") != 0 ||
          (i + 5 < line.size() && line[i + 5] != '/' && line[i + 5] != '"'))
        return {};
      from_home = true;
      i += 4;
    } else {
      value.push_back(c);
    }
  }
  if (!closed) return {};
  if (from_home) return home.empty() ? std::string() : home + value;
  return !value.empty() && value.front() == '/' ? value : std::string();
}

// XDG_DESKTOP_DIR from "$XDG_CONFIG_HOME/user-dirs.dirs" (the last valid line
// counts, as when the file is sourced); empty when none.
std::string xdg_user_desktop() {
  std::string config;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') config = c;
  else config = home_dir() + "/.config";
  std::ifstream in(config + "/user-dirs.dirs");
  const std::string home = home_dir();
  std::string desktop;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::string value = user_dirs_value(line, home); !value.empty()) desktop = value;
  }
  return desktop;
}

// "applications" under each data directory, most important first.
std::vector<std::string> data_dirs() {
  std::vector<std::string> dirs;
  const char* value = std::getenv("XDG_DATA_DIRS");
  std::stringstream in(value && *value ? value : "/usr/local/share:/usr/share");
  for (std::string dir; std::getline(in, dir, ':');) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!dir.empty() && dir.front() == '/') dirs.push_back(dir);
  }
  if (dirs.empty()) dirs = {"/usr/local/share", "/usr/share"};
  return dirs;
}

}  // namespace

std::wstring get_module_path(const void* module) { return module_path(module); }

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
  // The shared folder is the designed place; a user who cannot write it
  // (the usual case) gets the launcher in the menu of their own.
  const std::string shared = data_dirs().front() + "/applications";
  struct stat info {};
  if (::stat(shared.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && ::access(shared.c_str(), W_OK | X_OK) == 0)
    return string_helper::ansi_to_wide(shared);
  const std::wstring data = get_local_app_data_dir();
  return data.empty() ? std::wstring() : data + L"/applications";
}

std::vector<std::wstring> get_application_dirs() {
  std::vector<std::wstring> dirs;
  if (const std::wstring data = get_local_app_data_dir(); !data.empty()) dirs.push_back(data + L"/applications");
  for (const std::string& dir : data_dirs()) dirs.push_back(string_helper::ansi_to_wide(dir + "/applications"));
  return dirs;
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
