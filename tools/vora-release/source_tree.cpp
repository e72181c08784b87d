/*
 * Walks one input directory depth-first into a SourceTree, checking every relative name with
 * check_release_name before it is kept. A Walker lists each directory, sorts its entries and
 * resolves symbolic links, keeping a link only when its canonical target stays below the canonical
 * root. It also keeps a stack of canonical directories on the current descent so that a loop is
 * refused. The first refusal stores its reason and unwinds; scan_source_tree then clears the
 * partial lists, or else sorts them and sets ok.
 */
#include "vora-release/source_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace vora_release {
namespace fs = std::filesystem;
namespace {

// The lead byte gives the number of continuation bytes and the payload bits; for example, C3 A9
// gives extra 1 and code (0x03 << 6) | 0x29 = 0xE9.
bool is_utf8_impl(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    int extra;
    std::uint32_t code;
    if (c < 0x80) { ++p; continue; }
    if ((c & 0xE0) == 0xC0) { extra = 1; code = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; code = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; code = c & 0x07; }
    else return false;
    // The lead byte needs `extra` bytes after it, so a sequence cut off by the end of the text
    // fails.
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    // These are the smallest code points each length may encode: C0 80 decodes to 0, which is
    // below 0x80, so that overlong form is refused.
    static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

std::string lower_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// True when `path` is `root` or lies below it (both canonical).
bool is_within(const fs::path& path, const fs::path& root) {
  const std::string& p = path.native();
  std::string r = root.native();
  if (p == r) return true;
  // The trailing separator keeps a sibling such as /in2 from counting as inside /in.
  if (r.empty() || r.back() != '/') r += '/';
  return p.compare(0, r.size(), r) == 0;
}

class Walker {
 public:
  Walker(fs::path root, SourceTree& out) : root_(std::move(root)), out_(out) {}

  // Lists the directory published as `prefix`, read through `actual` (which
  // differs when a link led here). False, with out_.error set, on refusal.
  bool Walk(const fs::path& actual, const std::string& prefix) {
    std::error_code ec;
    std::vector<std::string> names;
    // Errors from both the constructor and increment land in `ec` and end the loop.
    for (fs::directory_iterator it(actual, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().native());
    if (ec) return Refuse("cannot list \"" + Shown(prefix) + "\": " + ec.message());
    // Sorting makes the visit order independent of the order the system lists entries in.
    std::sort(names.begin(), names.end());
    // Only a directory with nothing in it needs an entry of its own; the
    // others come into being with what they hold.
    if (names.empty() && !prefix.empty()) out_.empty_dirs.push_back(prefix);

    for (const std::string& entry : names) {
      const std::string name = prefix.empty() ? entry : prefix + "/" + entry;
      // The whole relative name is checked, not just this entry, so every path element is checked
      // at every depth.
      if (std::string why = check_release_name(name); !why.empty()) return Refuse(why);
      fs::path location = actual / entry;
      // lstat looks at the entry itself, so a link is seen before anything follows it.
      struct stat link_info {};
      if (::lstat(location.c_str(), &link_info) != 0)
        return Refuse("cannot read \"" + name + "\": " + std::error_code(errno, std::generic_category()).message());
      fs::path target = location;
      if (S_ISLNK(link_info.st_mode)) {
        // The resolved target, not the link, becomes the file's read path.
        target = fs::canonical(location, ec);
        if (ec) return Refuse("symbolic link \"" + name + "\" points to nothing that exists");
        if (!is_within(target, root_))
          return Refuse("symbolic link \"" + name + "\" leads outside the input directory (to " +
                        target.native() + ")");
      }
      struct stat info {};
      if (::stat(target.c_str(), &info) != 0)
        return Refuse("cannot read \"" + name + "\": " + std::error_code(errno, std::generic_category()).message());
      if (S_ISDIR(info.st_mode)) {
        fs::path canonical = fs::canonical(target, ec);
        if (ec) return Refuse("cannot resolve \"" + name + "\": " + ec.message());
        // Root is on the stack through Enter, so a link such as a/up pointing at root is refused
        // here rather than recursing forever.
        if (std::find(stack_.begin(), stack_.end(), canonical) != stack_.end())
          return Refuse("symbolic link \"" + name + "\" loops back to a directory that contains it");
        stack_.push_back(canonical);
        // The read path is the target, but the published prefix stays the link's own name.
        if (!Walk(target, name)) return false;
        stack_.pop_back();
      } else if (S_ISREG(info.st_mode)) {
        out_.files.push_back({name, target, static_cast<std::uint64_t>(info.st_size),
                              (info.st_mode & 0111) != 0});
      } else {
        return Refuse("\"" + name + "\" is neither a regular file nor a directory");
      }
    }
    return true;
  }

  // Must come before Walk on the root, or a link back to the root would not count as a loop.
  void Enter(const fs::path& canonical_root) { stack_.push_back(canonical_root); }

 private:
  static std::string Shown(const std::string& prefix) { return prefix.empty() ? "." : prefix; }
  bool Refuse(std::string why) {
    out_.error = std::move(why);
    return false;
  }

  fs::path root_;
  SourceTree& out_;
  std::vector<fs::path> stack_;  // canonical directories on the current descent
};

}  // namespace

bool is_utf8(const std::string& text) { return is_utf8_impl(text); }

std::string check_release_name(const std::string& name) {
  const std::string shown = "\"" + name + "\"";
  if (name.empty()) return "empty file name";
  if (!is_utf8_impl(name)) return "file name " + shown + " is not UTF-8 text";
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return "file name " + shown + " holds a control character";
  if (name.front() == '/') return "file name " + shown + " is an absolute path";
  if (name.find('\\') != std::string::npos)
    return "file name " + shown + " holds a backslash, which the launcher reads as a directory separator";
  std::size_t start = 0;
  for (;;) {
    // An empty part catches "a//b", a leading "/" and a trailing "a/".
    std::size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..")
      return "file name " + shown + " has an empty, \".\" or \"..\" path element";
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // For example, "C:tool" is refused here.
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
    return "file name " + shown + " begins with a drive letter and a colon (an absolute path for the launcher)";
  if (name.find(".zip") != std::string::npos)
    return "file name " + shown +
           " contains \".zip\": the launcher unpacks every listed file with \".zip\" in its name "
           "instead of installing it";
  // "PRODUCT.ZIP" passes the case-sensitive ".zip" check but lowers to "product.zip" and is
  // refused.
  std::string lower = lower_ascii(name);
  if (lower == "product.zip" || lower == "third_party.zip")
    return "file name " + shown + " is the name of a release package";
  return {};
}

std::string to_list_name(const std::string& name) {
  std::string out = name;
  // For example, "bin/tool" becomes "bin\tool".
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

SourceTree scan_source_tree(const fs::path& root) {
  SourceTree out;
  std::error_code ec;
  // Resolving the root puts is_within and the loop stack in the same canonical form as each link
  // target.
  fs::path canonical = fs::canonical(root, ec);
  if (ec || !fs::is_directory(canonical, ec)) {
    out.error = "\"" + root.native() + "\" is not a directory";
    return out;
  }
  Walker walker(canonical, out);
  walker.Enter(canonical);
  if (!walker.Walk(canonical, std::string())) {
    // A refused input keeps only its error, never a partial listing.
    out.files.clear();
    out.empty_dirs.clear();
    return out;
  }
  auto by_name = [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; };
  // The walk order is not bytewise: entry "a" sorts before "a.txt", so "a/x" is reached first, yet
  // '.' is below '/', so "a.txt" must come first.
  std::sort(out.files.begin(), out.files.end(), by_name);
  std::sort(out.empty_dirs.begin(), out.empty_dirs.end());
  out.ok = true;
  return out;
}

}  // namespace vora_release
