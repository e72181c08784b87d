/*
 * Provides file utilities for a Linux desktop: reading bytes and sizes, listing and clearing
 * directories, reading a version stamp from an ELF note, and writing freedesktop desktop entries
 * for shortcuts and URL scheme handlers. ElfReader wraps one input stream and checks each read
 * against the file's size. get_file_version walks the section headers and then the program headers
 * through it, passing each note area to find_version_note. The desktop helpers escape values on
 * the way out (desktop_value, exec_argument) and undo the escapes on the way in
 * (desktop_entry_value, exec_program). register_url_protocol uses both directions to judge whether
 * an existing handler file is its own, and writes files through replace_file_atomically.
 */
#include "kx_common/other/file_helper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "build_settings.h"
#include "kx_common/other/path_helper.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/other/version_note.h"
#include "kx_common/process/process_helper.h"
#include "platform/atomic_file_writer.h"

namespace kx_common::file_helper {
namespace {

namespace fs = std::filesystem;
using string_helper::ansi_to_wide;
using string_helper::wide_to_ansi;

// Wide paths reach the filesystem only after wide_to_ansi, and results go back through
// ansi_to_wide.
fs::path to_path(const std::wstring& path) { return fs::path(wide_to_ansi(path)); }
std::wstring to_wide(const fs::path& path) { return ansi_to_wide(path.native()); }

// --- ELF -----------------------------------------------------------------------

// Reads fixed-size fields of an ELF file in its own byte order, with every
// offset checked against the file's size.
class ElfReader {
 public:
  explicit ElfReader(const std::string& path) : in_(path, std::ios::binary) {
    // When the file cannot be opened, size_ stays 0, so every later Read fails.
    if (in_) {
      in_.seekg(0, std::ios::end);
      size_ = static_cast<std::uint64_t>(in_.tellg());
    }
  }

  bool Open() {
    unsigned char ident[16];
    if (!Read(0, ident, sizeof(ident))) return false;
    if (std::memcmp(ident, "\x7F" "ELF", 4) != 0) return false;
    // ident[4] is the ELF class (1 for 32-bit, 2 for 64-bit) and ident[5] the data encoding (1 for
    // little-endian, 2 for big-endian); any other value rejects the file.
    if (ident[4] != 1 && ident[4] != 2) return false;
    if (ident[5] != 1 && ident[5] != 2) return false;
    wide_ = ident[4] == 2;
    big_endian_ = ident[5] == 2;
    return true;
  }

  bool wide() const { return wide_; }

  bool Read(std::uint64_t offset, void* out, std::uint64_t count) {
    // Comparing count with size_ - offset avoids computing offset + count, which could overflow.
    if (!in_ || offset > size_ || count > size_ - offset) return false;
    // clear() resets end-of-file and fail bits left by an earlier read, so the seek can succeed.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
    return static_cast<std::uint64_t>(in_.gcount()) == count;
  }

  // An unsigned field of `width` bytes (2, 4 or 8).
  bool Field(std::uint64_t offset, int width, std::uint64_t& value) {
    unsigned char bytes[8];
    if (!Read(offset, bytes, static_cast<std::uint64_t>(width))) return false;
    value = 0;
    for (int i = 0; i < width; ++i) {
      // Example: little-endian bytes 34 12 with width 2 are taken as index 1 then 0, giving
      // 0x1234.
      int index = big_endian_ ? i : width - 1 - i;
      value = (value << 8) | bytes[index];
    }
    return true;
  }

  // A field that is 4 bytes in 32-bit files and 8 in 64-bit ones.
  bool Word(std::uint64_t offset, std::uint64_t& value) { return Field(offset, wide_ ? 8 : 4, value); }

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
  bool wide_ = false;
  bool big_endian_ = false;
};

std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  // Example: align_up(5, 4) is 8 and align_up(8, 4) stays 8.
  return (value + alignment - 1) / alignment * alignment;
}

// Looks through one note area for the version stamp.
std::optional<std::string> find_version_note(ElfReader& elf, std::uint64_t offset, std::uint64_t size,
                                             std::uint64_t alignment) {
  // Any alignment other than 8, including 0 and 1, is treated as 4.
  if (alignment != 8) alignment = 4;
  std::uint64_t pos = 0;
  // Each note is a 12-byte header of name size, descriptor size and type, followed by the name and
  // descriptor, each padded to the alignment.
  while (pos + 12 <= size) {
    std::uint64_t name_size = 0;
    std::uint64_t desc_size = 0;
    std::uint64_t type = 0;
    if (!elf.Field(offset + pos, 4, name_size) || !elf.Field(offset + pos + 4, 4, desc_size) ||
        !elf.Field(offset + pos + 8, 4, type))
      return std::nullopt;
    std::uint64_t name_at = pos + 12;
    // Example: name_size 5 at alignment 4 puts the descriptor 8 bytes after the header.
    std::uint64_t desc_at = name_at + align_up(name_size, alignment);
    std::uint64_t next = desc_at + align_up(desc_size, alignment);
    // A note that runs past the area ends the search with nothing found.
    if (next > size) return std::nullopt;
    // A match needs both the type and the exact owner bytes; any other note is skipped.
    if (name_size == sizeof(version_note::kOwner) && type == version_note::kType) {
      char name[sizeof(version_note::kOwner)];
      if (elf.Read(offset + name_at, name, sizeof(name)) &&
          std::memcmp(name, version_note::kOwner, sizeof(name)) == 0) {
        std::uint64_t ms = 0;
        std::uint64_t ls = 0;
        if (desc_size >= 8 &&
            (!elf.Field(offset + desc_at, 4, ms) || !elf.Field(offset + desc_at + 4, 4, ls)))
          return std::nullopt;
        return string_helper::format_text("%u.%u.%u.%u", static_cast<unsigned>(ms >> 16),
                                          static_cast<unsigned>(ms & 0xFFFF),
                                          static_cast<unsigned>(ls >> 16),
                                          static_cast<unsigned>(ls & 0xFFFF));
      }
    }
    pos = next;
  }
  return std::nullopt;
}

// --- desktop entries -----------------------------------------------------------

// A string value of a desktop entry: one line, backslashes escaped.
std::string desktop_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      // Example: a backslash becomes two, and a newline becomes the two characters backslash and
      // n, so the value stays on one line.
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// One argument of an Exec line, quoted so that no character keeps a special
// meaning ("%" would start a field code, the others are reserved).
std::string exec_argument(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    // Example: the argument 50% becomes "50%%", and a$b becomes "a\$b", both inside double quotes.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The value of `key` in the [Desktop Entry] group of a desktop file, with the
// string escapes undone; nullopt when the key is missing.
std::optional<std::string> desktop_entry_value(const std::string& content, const std::string& key) {
  std::istringstream in(content);
  std::string line;
  bool in_entry = false;
  while (std::getline(in, line)) {
    // A trailing CR is dropped, so files with CRLF line ends parse the same way.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      // Any group header switches the state, so keys in other groups are ignored.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    const auto eq = line.find('=');
    if (!in_entry || eq == std::string::npos) continue;
    std::string name = line.substr(0, eq);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name != key) continue;
    std::string raw = line.substr(eq + 1);
    raw.erase(0, raw.find_first_not_of(' '));
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // A lone backslash at the end is kept as it is.
      if (raw[i] != '\\' || i + 1 == raw.size()) {
        value.push_back(raw[i]);
        continue;
      }
      switch (raw[++i]) {
        case 's': value.push_back(' '); break;
        case 'n': value.push_back('\n'); break;
        case 't': value.push_back('\t'); break;
        case 'r': value.push_back('\r'); break;
        // Any other escaped character, such as a second backslash or a semicolon, gives that
        // character itself.
        default: value.push_back(raw[i]);
      }
    }
    return value;
  }
  return std::nullopt;
}

// The first argument of an Exec value: quoted ("..." with \" \` \$ \\ escapes)
// or up to the first blank; "%%" stands for "%".
std::string exec_program(const std::string& exec) {
  std::string program;
  std::size_t i = exec.find_first_not_of(' ');
  if (i == std::string::npos) return {};
  // Example: the value "\"/opt/my app/run\" %u" gives /opt/my app/run. Outside quotes, backslashes
  // are kept as they are.
  const bool quoted = exec[i] == '"';
  if (quoted) ++i;
  for (; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted && c == '"') break;
    if (!quoted && c == ' ') break;
    if (quoted && c == '\\' && i + 1 < exec.size()) {
      program.push_back(exec[++i]);
    } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
      program.push_back('%');
      ++i;
    } else {
      program.push_back(c);
    }
  }
  return program;
}

std::string config_home() {
  // XDG_CONFIG_HOME is used only when it is absolute. With HOME unset, the result is "/.config".
  if (const char* dir = std::getenv("XDG_CONFIG_HOME"); dir && *dir == '/') return dir;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config";
}

std::vector<std::string> split_path_list(const char* value, const char* fallback) {
  // An unset or empty variable falls back.
  std::string text = (value && *value) ? value : fallback;
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ':'))
    if (!part.empty() && part.front() == '/') parts.push_back(part);
  return parts;
}

// Every mimeapps.list the desktop consults, most important first.
std::vector<std::string> mimeapps_files() {
  // The user's own list always comes first, so front() later names the file that belongs to the
  // user.
  std::vector<std::string> files{config_home() + "/mimeapps.list"};
  for (const auto& dir : split_path_list(std::getenv("XDG_CONFIG_DIRS"), "/etc/xdg"))
    files.push_back(dir + "/mimeapps.list");
  for (const auto& dir : path_helper::get_application_dirs()) files.push_back(wide_to_ansi(dir) + "/mimeapps.list");
  return files;
}

std::string trim(const std::string& text) {
  // Newlines are not in the set because getline has already removed them.
  auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  auto end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// True when `file` has a non-empty "<mime>=" entry under [Default Applications].
bool names_default_handler(const std::string& file, const std::string& mime) {
  // An unreadable file reads as no lines and gives false.
  std::ifstream in(file);
  std::string line;
  bool in_defaults = false;
  while (std::getline(in, line)) {
    std::string text = trim(line);
    if (!text.empty() && text.front() == '[') {
      in_defaults = text == "[Default Applications]";
      continue;
    }
    if (!in_defaults) continue;
    auto eq = text.find('=');
    // The key and the value are both compared after trimming; an entry with nothing after "=" does
    // not count.
    if (eq != std::string::npos && trim(text.substr(0, eq)) == mime && !trim(text.substr(eq + 1)).empty())
      return true;
  }
  return false;
}

// `content` with "<mime>=<desktop>" added under [Default Applications]
// (the section is created at the end when missing); other lines unchanged.
std::string with_default_handler(const std::string& content, const std::string& mime,
                                 const std::string& desktop) {
  const std::string entry = mime + "=" + desktop + "\n";
  std::string out;
  std::istringstream in(content);
  std::string line;
  bool added = false;
  while (std::getline(in, line)) {
    // Each line gets a newline, so content without a final newline gains one.
    out += line + "\n";
    // The new entry goes right below the first [Default Applications] header, ahead of that
    // section's other lines.
    if (!added && trim(line) == "[Default Applications]") {
      out += entry;
      added = true;
    }
  }
  if (!added) {
    // A blank line separates the new section unless the text already ends in one. For example,
    // "a=b" becomes "a=b\n\n[Default Applications]\n…", while empty content gets no leading blank.
    if (!out.empty() && out.substr(out.size() > 1 ? out.size() - 2 : 0) != "\n\n") out += "\n";
    out += "[Default Applications]\n" + entry;
  }
  return out;
}

}  // namespace

std::string read_file_bytes(const std::wstring& path) {
  std::ifstream in(to_path(path), std::ios::binary);
  // A missing or unreadable file gives empty text, the same as an empty file.
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::uint32_t get_file_size(const std::wstring& path) {
  struct stat info {};
  // A stat failure or a non-regular file reports 0.
  if (::stat(wide_to_ansi(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  // Only the low 32 bits are kept: a 4294967297-byte file reports 1.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(info.st_size) & 0xFFFFFFFFu);
}

std::string get_file_version(const std::string& path) {
  ElfReader elf(path);
  if (!elf.Open()) return {};
  const bool wide = elf.wide();
  // Header fields: section table offset, entry size and count; program table likewise.
  std::uint64_t shoff = 0, shentsize = 0, shnum = 0, phoff = 0, phentsize = 0, phnum = 0;
  if (!elf.Word(wide ? 0x28 : 0x20, shoff) || !elf.Field(wide ? 0x3A : 0x2E, 2, shentsize) ||
      !elf.Field(wide ? 0x3C : 0x30, 2, shnum) || !elf.Word(wide ? 0x20 : 0x1C, phoff) ||
      !elf.Field(wide ? 0x36 : 0x2A, 2, phentsize) || !elf.Field(wide ? 0x38 : 0x2C, 2, phnum))
    return {};

  constexpr std::uint64_t kSectionNote = 7;
  // The entry size must be at least the standard header size (64 or 40 bytes) so the fields read
  // lie inside each entry; otherwise the section table is skipped.
  if (shoff != 0 && shentsize >= (wide ? 64u : 40u)) {
    for (std::uint64_t i = 0; i < shnum; ++i) {
      std::uint64_t at = shoff + i * shentsize;
      std::uint64_t type = 0, offset = 0, size = 0, alignment = 0;
      // A read failure ends this table's walk and falls through to the program headers.
      if (!elf.Field(at + 4, 4, type)) break;
      if (type != kSectionNote) continue;
      if (!elf.Word(at + (wide ? 0x18 : 0x10), offset) || !elf.Word(at + (wide ? 0x20 : 0x14), size) ||
          !elf.Word(at + (wide ? 0x30 : 0x20), alignment))
        break;
      // The first version note found wins, and sections are searched before segments.
      if (auto version = find_version_note(elf, offset, size, alignment)) return *version;
    }
  }
  constexpr std::uint64_t kSegmentNote = 4;
  if (phoff != 0 && phentsize >= (wide ? 56u : 32u)) {
    for (std::uint64_t i = 0; i < phnum; ++i) {
      std::uint64_t at = phoff + i * phentsize;
      std::uint64_t type = 0, offset = 0, size = 0, alignment = 0;
      if (!elf.Field(at, 4, type)) break;
      if (type != kSegmentNote) continue;
      if (!elf.Word(at + (wide ? 0x08 : 0x04), offset) || !elf.Word(at + (wide ? 0x20 : 0x10), size) ||
          !elf.Word(at + (wide ? 0x30 : 0x1C), alignment))
        break;
      if (auto version = find_version_note(elf, offset, size, alignment)) return *version;
    }
  }
  return {};
}

bool list_files(const std::wstring& directory, std::vector<std::wstring>& files, Recursive recursive,
                const std::optional<std::wstring>& extensions, SkipDirectories skip_directories) {
  const fs::path root = to_path(directory);
  std::error_code ec;
  // A missing path is not an error: it returns true with files untouched. A dangling symlink
  // counts as present.
  if (!fs::exists(fs::symlink_status(root, ec))) return true;

  std::set<std::string> wanted;
  if (extensions) {
    // Runs of commas count as one; an empty text or a comma at either end
    // gives an empty piece, which matches names without an extension.
    std::string text = wide_to_ansi(*extensions);
    // Example: ".txt,,.log," gives ".txt", ".log" and a trailing empty piece; the inner empty
    // piece is skipped.
    std::size_t start = 0;
    for (;;) {
      auto comma = text.find(',', start);
      std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      bool inner_empty = piece.empty() && start != 0 && comma != std::string::npos;
      if (!inner_empty) wanted.insert(piece);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  auto consider = [&](const fs::directory_entry& entry) {
    std::error_code type_error;
    // On a type error, is_directory gives false, so that entry is still considered.
    if (skip_directories == SkipDirectories::kYes && entry.is_directory(type_error)) return;
    std::string name = entry.path().filename().native();
    auto dot = name.rfind('.');
    // The extension includes the dot and is compared case-sensitively. "archive.tar.gz" gives
    // ".gz", ".bashrc" gives ".bashrc", and a name without a dot gives "".
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    // Matches are appended to whatever files already holds.
    if (!extensions || wanted.count(extension)) files.push_back(to_wide(entry.path()));
  };

  if (recursive == Recursive::kYes) {
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
      // An iteration error returns false and keeps the paths gathered so far.
      if (ec) return false;
      consider(*it);
    }
    return !ec;
  }
  fs::directory_iterator it(root, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    consider(*it);
  }
  return !ec;
}

bool clear_directory(const std::wstring& directory, LeaveRemoved leave_removed) {
  const fs::path path = to_path(directory);
  std::error_code ec;
  // An empty or missing path returns at once, so kNo does not create a directory that was never
  // there.
  if (path.empty() || !fs::exists(fs::symlink_status(path, ec))) return true;
  fs::remove_all(path, ec);
  if (leave_removed == LeaveRemoved::kNo) fs::create_directory(path, ec);
  // Failures of remove_all or create_directory leave their error in ec, and true is returned
  // regardless.
  return true;
}

bool create_shell_link(const std::wstring& target, const std::wstring& link_dir,
                       const std::wstring& link_name, const std::wstring& arguments,
                       const std::wstring& working_dir, const std::wstring& description,
                       std::uint16_t /*hot_key*/, int /*show_command*/, const std::wstring& icon_file) {
  std::error_code ec;
  // The link directory must already exist; it is not created.
  if (link_dir.empty() || !fs::is_directory(to_path(link_dir), ec)) return false;

  const std::string target_text = wide_to_ansi(target);
  const fs::path target_path(target_text);
  std::string name = wide_to_ansi(link_name);
  if (name.empty()) {
    name = target_path.filename().native();
    // Without a name, the target's file name minus its last extension is used. A leading dot, as
    // in ".app", is not treated as an extension.
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  }
  // Slashes become underscores so the name stays a single file inside link_dir.
  for (char& c : name)
    if (c == '/') c = '_';
  std::string directory = wide_to_ansi(working_dir);
  // The working directory defaults to the target's parent directory.
  if (directory.empty()) directory = target_path.parent_path().native();

  std::string exec = exec_argument(target_text);
  // Arguments are split as a command line, then each is quoted on its own.
  for (const auto& arg : process_helper::split_command_line(arguments))
    exec += " " + exec_argument(wide_to_ansi(arg));

  std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  entry += "Name=" + desktop_value(name) + "\n";
  // The Exec text is escaped twice: a$b becomes "a\$b" as an argument, then "a\\$b" as the stored
  // value. desktop_entry_value and exec_program undo the two levels in turn.
  entry += "Exec=" + desktop_value(exec) + "\n";
  if (!directory.empty()) entry += "Path=" + desktop_value(directory) + "\n";
  if (!icon_file.empty()) entry += "Icon=" + desktop_value(wide_to_ansi(icon_file)) + "\n";
  if (!description.empty()) entry += "Comment=" + desktop_value(wide_to_ansi(description)) + "\n";
  // Shortcuts lead to the launcher: taskbars group its windows under them.
  entry += std::string("StartupWMClass=") + build_settings::kWindowClass + "\n";
  entry += "Terminal=false\n";

  fs::path file = to_path(link_dir) / (name + ".desktop");
  // The executable mode is set only after a successful write; true is returned either way.
  if (platform::replace_file_atomically(file.native(), entry)) ::chmod(file.c_str(), 0755);
  return true;
}

std::wstring url_handler_desktop_path(const std::wstring& protocol) {
  // Example: protocol "foo" gives "<local app data>/applications/foo-url-handler.desktop".
  return path_helper::get_local_app_data_dir() + L"/applications/" + protocol + L"-url-handler.desktop";
}

std::string desktop_entry_program(const std::wstring& path) {
  const auto exec = desktop_entry_value(read_file_bytes(path), "Exec");
  // A file without an Exec key gives an empty program.
  return exec ? exec_program(*exec) : std::string();
}

bool register_url_protocol(const std::wstring& protocol, const std::wstring& executable) {
  const std::string scheme = wide_to_ansi(protocol);
  // An empty scheme is treated as nothing to register.
  if (scheme.empty()) return true;
  const std::string mime = "x-scheme-handler/" + scheme;
  const std::wstring desktop_file = url_handler_desktop_path(protocol);
  std::error_code ec;
  if (fs::exists(to_path(desktop_file), ec)) {
    // Our own registration is left alone while the program it starts is
    // there; once that is gone (the install moved) it is written afresh.
    // Only a desktop file that handles this scheme counts as ours.
    const std::string content = read_file_bytes(desktop_file);
    const std::string program = desktop_entry_program(desktop_file);
    const auto types = desktop_entry_value(content, "MimeType");
    // Wrapping in semicolons makes the match exact: "x-scheme-handler/foo;" matches foo but not
    // foobar.
    const bool ours = types && (";" + *types + ";").find(";" + mime + ";") != std::string::npos;
    // The file is rewritten only when it is ours, its program is an absolute path and that path no
    // longer exists. An empty or relative program counts as still present.
    if (!ours || program.empty() || program.front() != '/' || fs::exists(fs::path(program), ec)) return true;
  }
  bool list_names_handler = false;
  // Once one list names a handler, the remaining lists are not read, because of short-circuit
  // evaluation.
  for (const auto& file : mimeapps_files())
    list_names_handler = list_names_handler || names_default_handler(file, mime);
  // A handler that another program registered is never overwritten.
  if (list_names_handler && !fs::exists(to_path(desktop_file), ec)) return true;

  std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  entry += "Name=" + desktop_value("URL:" + scheme + " protocol") + "\n";
  // " %u" is added after escaping so it stays a field code. The executable passes through
  // exec_argument, so a "%" in its path is doubled.
  entry += "Exec=" + desktop_value(exec_argument(wide_to_ansi(executable))) + " %u\n";
  // The icon is the executable's file name part.
  entry += "Icon=" + desktop_value(wide_to_ansi(path_helper::get_file_name_part(executable))) + "\n";
  entry += "MimeType=" + mime + ";\nNoDisplay=true\nTerminal=false\n";
  fs::create_directories(to_path(desktop_file).parent_path(), ec);
  // A failed write also returns true, and the lists are then left untouched.
  if (!platform::replace_file_atomically(wide_to_ansi(desktop_file), entry)) return true;
  // When a list already names a handler, only our desktop file is refreshed and the lists stay as
  // they are.
  if (list_names_handler) return true;

  // The default goes into the user's own list, which is created when missing: an unreadable list
  // reads as empty and gets a new section.
  const std::string list = mimeapps_files().front();
  fs::create_directories(fs::path(list).parent_path(), ec);
  // mimeapps.list refers to desktop files by file name only, not by path.
  const std::string desktop_name = fs::path(wide_to_ansi(desktop_file)).filename().native();
  (void)platform::replace_file_atomically(
      list, with_default_handler(read_file_bytes(ansi_to_wide(list)), mime, desktop_name));
  return true;
}

}  // namespace kx_common::file_helper
