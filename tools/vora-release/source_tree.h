#pragma once
// The files of one input directory of a release (the product, or the runtime
// directory), listed in a fixed order with the names the update list gives
// them. Every name is checked here, before anything is published: a name the
// launcher could not place safely (absolute, "..", a backslash, a drive
// prefix, not UTF-8), a symbolic link that leads outside the input or loops,
// or a special file refuses the whole input. Reads the disk (directory
// listings and link targets, not file contents); any thread may call it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vora_release {

struct SourceFile {
  std::string name;             // relative, "/" between directories, UTF-8
  std::filesystem::path path;   // where to read it (a link's target when the input holds a link)
  std::uint64_t size = 0;       // as listed; the publisher uses the bytes it actually reads
  bool executable = false;      // any execute bit set
};

struct SourceTree {
  bool ok = false;
  std::string error;                     // why the input was refused; empty when ok
  std::vector<SourceFile> files;         // sorted by name (bytewise)
  std::vector<std::string> empty_dirs;   // directories with nothing in them, sorted
};

// Lists every regular file below `root`, following links that stay inside it.
SourceTree scan_source_tree(const std::filesystem::path& root);

// Why `name` (relative, "/" between directories) cannot be published, or empty
// text when it can. The launcher joins names to its own directory with "\"
// between directories and skips absolute and ".." names; it also unpacks any
// listed name containing ".zip" instead of copying it.
std::string check_release_name(const std::string& name);

// True for strict UTF-8 text (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(const std::string& text);

// The name as the update list writes it: "\" between directories.
std::string to_list_name(const std::string& name);

}  // namespace vora_release
