#pragma once
// File-system and desktop work that several modules share: reading a file
// whole, a file's size and stamped version, listing a directory by extension,
// removing a tree, writing a desktop launcher and registering a URL handler
// (freedesktop files in place of shell links and registry keys). Every
// function touches the disk, keeps no state, never throws, and may be called
// from any thread. Failures give empty text, 0 or false as each says.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx_common::file_helper {

// The whole file as bytes (zero bytes included); empty when it cannot be read.
std::string read_file_bytes(const std::wstring& path);

// The file's size in bytes (its low 32 bits); 0 when it cannot be examined.
std::uint32_t get_file_size(const std::wstring& path);

// The version the build stamped into an ELF file (see version_note.h) as
// "major.minor.patch.build"; empty when the file is not ELF or has no stamp.
// A stamp with an empty descriptor reads as "0.0.0.0".
std::string get_file_version(const std::string& path);

enum class Recursive { kNo, kYes };
enum class SkipDirectories { kNo, kYes };

// Appends the full paths of the entries below `directory` (in the order the
// file system lists them; with kYes also below every sub-directory) whose
// extension, the last dot of the file name and what follows (empty without a
// dot), is one of `extensions`: a comma-separated list compared exactly
// (".txt,.log"); an empty piece (an empty text, a leading or trailing comma)
// matches names without a dot; std::nullopt matches everything. A missing
// directory gives true with nothing appended; an error during the walk keeps
// what was appended and gives false.
bool list_files(const std::wstring& directory, std::vector<std::wstring>& files, Recursive recursive,
                const std::optional<std::wstring>& extensions, SkipDirectories skip_directories);

enum class LeaveRemoved { kNo, kYes };

// Removes whatever is at `directory` with everything below it (a symbolic
// link is removed, not followed); with LeaveRemoved::kNo creates it again,
// empty. A missing path is left alone. Errors are swallowed; always true.
bool clear_directory(const std::wstring& directory, LeaveRemoved leave_removed);

// Writes a desktop launcher "<link_dir>/<link_name>.desktop" that starts
// `target` with `arguments` (a command line, split by the Windows rules) in
// `working_dir` (empty: the target's directory). Empty optional texts are left
// out; without a link name the target's file name without its extension is
// used. A "/" in the name becomes "_", so the file always lands in link_dir.
// Hot key and show command have no freedesktop counterpart and are ignored.
// False only when link_dir does not exist; whether the file could be written
// is not reported (callers that must know test for the file).
bool create_shell_link(const std::wstring& target, const std::wstring& link_dir,
                       const std::wstring& link_name, const std::wstring& arguments,
                       const std::wstring& working_dir, const std::wstring& description,
                       std::uint16_t hot_key, int show_command, const std::wstring& icon_file);

// The desktop file that register_url_protocol writes for `protocol`:
// "$XDG_DATA_HOME/applications/<protocol>-url-handler.desktop".
std::wstring url_handler_desktop_path(const std::wstring& protocol);

// The program a desktop file starts: the first argument of the Exec key in
// its [Desktop Entry] group, with the file's escapes and the Exec quoting
// undone. Empty when the file cannot be read or has no Exec key. Reads the file.
std::string desktop_entry_program(const std::wstring& path);

// Makes `executable` the handler of "<protocol>:" URLs for the user: a desktop
// file (URL as its argument, icon the executable's file name) and its entry
// under [Default Applications] in "$XDG_CONFIG_HOME/mimeapps.list". When any
// mimeapps.list on the XDG search paths already names a handler for the
// scheme, or the desktop file exists, nothing is written: an existing handler
// is never overwritten. The one exception is our own desktop file (a handler
// of this scheme) whose Exec names an absolute path where no file is any more:
// it is written afresh for `executable`, and the lists are left as they are
// unless none names a handler. Files are replaced whole
// (platform::replace_file_atomically). Always true.
bool register_url_protocol(const std::wstring& protocol, const std::wstring& executable);

}  // namespace kx_common::file_helper
