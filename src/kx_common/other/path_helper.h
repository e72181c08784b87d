#pragma once
// Path helpers: the program's own directory and file name, the user's special
// folders (XDG on Linux), and the parts of a path. The part helpers keep the
// launcher's text rule: the last backslash counts first, a forward slash only
// when the path has no backslash. None of them touches the disk except the
// special folders (which read the XDG user-dirs file and look whether the
// shared menu folder is writable); any thread may call them.

#include <string>
#include <vector>

namespace kx_common::path_helper {

// Directory of the running executable, without a trailing separator ("/" for
// a file at the root). `module` names any address inside a loaded module whose
// file should be used instead; nullptr means the executable. Empty on failure.
std::wstring get_module_dir(const void* module = nullptr);

// Full path of `module`'s file (nullptr: the running executable), cut to 259
// characters as the launcher's module buffers always have. Empty on failure.
std::wstring get_module_path(const void* module = nullptr);

// File name of the running executable.
std::wstring get_exe_file_name();
std::string get_exe_file_name_ansi();

// Special folders, without a trailing separator, not created; empty when they
// cannot be resolved.
std::wstring get_local_app_data_dir();  // $XDG_DATA_HOME or ~/.local/share
// The user's desktop: XDG_DESKTOP_DIR of "$XDG_CONFIG_HOME/user-dirs.dirs"
// (what `xdg-user-dir DESKTOP` names), ~/Desktop when the file names none.
std::wstring get_desktop_dir();
// Where a shortcut for every user goes: "applications" under the first
// $XDG_DATA_DIRS entry (default /usr/local/share) when that folder exists and
// this user may write it, else the user's own menu folder
// "$XDG_DATA_HOME/applications" (which may not exist yet).
std::wstring get_common_desktop_dir();
// The folders menus read desktop entries from, the one whose entry wins
// first: "$XDG_DATA_HOME/applications", then "applications" under each
// $XDG_DATA_DIRS entry.
std::vector<std::wstring> get_application_dirs();

// The path up to and including its last separator; empty without a separator.
std::wstring get_dir_part(const std::wstring& path);
// The text after the last separator; empty without a separator.
std::wstring get_file_name_part(const std::wstring& path);
std::string get_file_name_part(const std::string& path);
// The file name part cut before its first dot.
std::wstring get_base_name(const std::wstring& path);

// Turns a name that uses "\" between directories (update-list entries,
// channel files) into a native relative path with "/".
std::wstring to_native_separators(const std::wstring& path);

}  // namespace kx_common::path_helper
