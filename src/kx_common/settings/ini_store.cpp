#include "kx_common/settings/ini_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "kx_common/other/string_helper.h"
#include "platform/atomic_file_writer.h"

namespace kx_common::ini_helper {
namespace {

namespace sh = string_helper;

enum class Encoding { kUtf8, kUtf8Bom, kUtf16Le };

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr char kUtf16LeBom[] = "\xFF\xFE";

// One line of the file. Lines the store does not change are written back from
// `body` and `eol` byte for byte, so text it cannot decode is never altered.
struct Line {
  std::string body;   // bytes in the file's encoding, without the line end
  std::string eol;    // the line end as found ("" for a last line without one)
  std::wstring text;  // decoded body
};

struct Document {
  Encoding encoding = Encoding::kUtf8;
  std::wstring newline = L"\r\n";  // for lines the store adds
  std::vector<Line> lines;
};

enum class Kind { kOther, kSection, kKey };

struct Parsed {
  Kind kind = Kind::kOther;
  std::wstring name;   // section name or key
  std::wstring value;  // key lines only
};

bool is_blank(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\v' || c == L'\f';
}

std::wstring trim(const std::wstring& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

wchar_t fold(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

bool same_name(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

Parsed parse_line(const std::wstring& raw) {
  const std::wstring text = trim(raw);
  if (text.empty() || text[0] == L';' || text[0] == L'#') return {};
  if (text[0] == L'[') {
    const std::size_t close = text.rfind(L']');
    if (close == std::wstring::npos) return {};
    return {Kind::kSection, trim(text.substr(1, close - 1)), {}};
  }
  const std::size_t eq = text.find(L'=');
  if (eq == std::wstring::npos) return {};
  std::wstring key = trim(text.substr(0, eq));
  if (key.empty()) return {};
  std::wstring value = trim(text.substr(eq + 1));
  if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return {Kind::kKey, std::move(key), std::move(value)};
}

std::wstring decode(Encoding encoding, const std::string& bytes) {
  return encoding == Encoding::kUtf16Le ? sh::utf16le_to_wide(bytes) : sh::utf8_to_wide(bytes);
}

std::string encode(Encoding encoding, const std::wstring& text) {
  return encoding == Encoding::kUtf16Le ? sh::wide_to_utf16le(text) : sh::wide_to_utf8(text);
}

Document parse_document(const std::string& bytes) {
  Document doc;
  std::size_t pos = 0;
  if (bytes.compare(0, 3, kUtf8Bom) == 0) {
    doc.encoding = Encoding::kUtf8Bom;
    pos = 3;
  } else if (bytes.compare(0, 2, kUtf16LeBom) == 0) {
    doc.encoding = Encoding::kUtf16Le;
    pos = 2;
  }
  const std::size_t unit = doc.encoding == Encoding::kUtf16Le ? 2 : 1;
  const auto is_unit = [&](std::size_t at, char c) {
    return at + unit <= bytes.size() && bytes[at] == c && (unit == 1 || bytes[at + 1] == '\0');
  };
  bool newline_seen = false;
  while (pos < bytes.size()) {
    std::size_t end = pos;
    while (end < bytes.size() && !is_unit(end, '\n')) end += unit;
    Line line;
    std::size_t body_end = std::min(end, bytes.size());
    if (end < bytes.size()) {
      const bool crlf = body_end >= pos + unit && is_unit(body_end - unit, '\r');
      if (crlf) body_end -= unit;
      if (!newline_seen) doc.newline = crlf ? L"\r\n" : L"\n";
      newline_seen = true;
      line.eol = bytes.substr(body_end, end + unit - body_end);
    }
    line.body = bytes.substr(pos, body_end - pos);
    line.text = decode(doc.encoding, line.body);
    doc.lines.push_back(std::move(line));
    pos = std::min(end + unit, bytes.size());
  }
  return doc;
}

std::string serialize(const Document& doc) {
  std::string out;
  if (doc.encoding == Encoding::kUtf8Bom) out = kUtf8Bom;
  if (doc.encoding == Encoding::kUtf16Le) out.assign(kUtf16LeBom, 2);
  for (const Line& line : doc.lines) out += line.body + line.eol;
  return out;
}

Line make_line(const Document& doc, const std::wstring& text) {
  return {encode(doc.encoding, text), encode(doc.encoding, doc.newline), text};
}

enum class FileState { kRead, kMissing, kUnreadable };

FileState read_file(const std::wstring& file, std::string& bytes) {
  const std::string path = sh::wide_to_ansi(file);
  if (path.empty()) return FileState::kUnreadable;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileState::kMissing : FileState::kUnreadable;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return FileState::kUnreadable;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return FileState::kRead;
}

// Index range [header, end) of each section named `section`, in file order.
struct Span {
  std::size_t header;
  std::size_t end;
};

std::vector<Span> find_sections(const Document& doc, const std::wstring& section) {
  std::vector<Span> spans;
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    const Parsed parsed = parse_line(doc.lines[i].text);
    if (parsed.kind != Kind::kSection) continue;
    if (!spans.empty() && spans.back().end == doc.lines.size()) spans.back().end = i;
    if (same_name(parsed.name, section)) spans.push_back({i, doc.lines.size()});
  }
  return spans;
}

// The first line of `key` in any section named `section`.
std::optional<std::size_t> find_key(const Document& doc, const std::wstring& section,
                                    const std::wstring& key, Parsed* found = nullptr) {
  for (const Span& span : find_sections(doc, section)) {
    for (std::size_t i = span.header + 1; i < span.end; ++i) {
      Parsed parsed = parse_line(doc.lines[i].text);
      if (parsed.kind == Kind::kKey && same_name(parsed.name, key)) {
        if (found) *found = std::move(parsed);
        return i;
      }
    }
  }
  return std::nullopt;
}

bool has_line_break_or_zero(const std::wstring& text) {
  return text.find_first_of(std::wstring(L"\r\n\0", 3)) != std::wstring::npos;
}

bool acceptable_names(const std::wstring& section, const std::wstring& key) {
  const std::wstring s = trim(section);
  const std::wstring k = trim(key);
  if (s.empty() || k.empty()) return false;
  if (has_line_break_or_zero(section) || has_line_break_or_zero(key)) return false;
  if (section.find(L']') != std::wstring::npos) return false;
  // A key must read back as a key line, not as a section, comment or other key.
  return k.find(L'=') == std::wstring::npos && k[0] != L'[' && k[0] != L';' && k[0] != L'#';
}

// Serialises writes of this process: each is a read, a change and a replace.
std::mutex& write_lock() {
  static std::mutex lock;
  return lock;
}

// Loads the file (a missing one is an empty document when `create` is set),
// lets `change` edit it, and replaces the file when `change` reports an edit.
template <typename Change>
bool modify(const std::wstring& file, bool create, Change change) {
  std::lock_guard<std::mutex> hold(write_lock());
  std::string bytes;
  switch (read_file(file, bytes)) {
    case FileState::kUnreadable:
      return false;
    case FileState::kMissing:
      if (!create) return true;
      break;
    case FileState::kRead:
      break;
  }
  Document doc = parse_document(bytes);
  if (!change(doc)) return true;
  return platform::replace_file_atomically(sh::wide_to_ansi(file), serialize(doc));
}

// Gives `line` (the file's last line) a line break, so that a line can follow
// it. False for a UTF-16 file that ends in half a character: whatever came
// after that byte would be read one byte out of step.
bool end_last_line(const Document& doc, Line& line) {
  if (!line.eol.empty()) return true;
  if (doc.encoding == Encoding::kUtf16Le && line.body.size() % 2 != 0) return false;
  line.eol = encode(doc.encoding, doc.newline);
  return true;
}

// The value of the key, or nothing when the file, section or key is missing.
std::optional<std::wstring> lookup(const std::wstring& file, const std::wstring& section,
                                   const std::wstring& key) {
  std::string bytes;
  if (read_file(file, bytes) != FileState::kRead) return std::nullopt;
  Parsed found;
  if (!find_key(parse_document(bytes), section, key, &found)) return std::nullopt;
  return std::move(found.value);
}

}  // namespace

std::wstring read_string(const std::wstring& file, const std::wstring& section,
                         const std::wstring& key, const std::wstring& default_value,
                         std::size_t capacity) {
  if (capacity == 0) return {};
  std::wstring result;
  if (std::optional<std::wstring> value = lookup(file, section, key)) {
    result = std::move(*value);
  } else {
    result = default_value;
    while (!result.empty() && is_blank(result.back())) result.pop_back();
  }
  if (result.size() > capacity - 1) result.resize(capacity - 1);
  return result;
}

std::int32_t read_int(const std::wstring& file, const std::wstring& section,
                      const std::wstring& key, std::int32_t default_value) {
  const std::optional<std::wstring> text = lookup(file, section, key);
  if (!text || text->empty()) return default_value;
  std::size_t i = 0;
  while (i < text->size() && is_blank((*text)[i])) ++i;
  bool negative = false;
  if (i < text->size() && ((*text)[i] == L'+' || (*text)[i] == L'-')) negative = (*text)[i++] == L'-';
  std::uint32_t value = 0;
  for (; i < text->size() && (*text)[i] >= L'0' && (*text)[i] <= L'9'; ++i)
    value = value * 10u + static_cast<std::uint32_t>((*text)[i] - L'0');
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

bool write_string(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                  const std::wstring& value) {
  if (!acceptable_names(section, key) || has_line_break_or_zero(value)) return false;
  bool refused = false;
  const bool written = modify(file, true, [&](Document& doc) {
    Parsed existing;
    if (std::optional<std::size_t> at = find_key(doc, section, key, &existing)) {
      Line& line = doc.lines[*at];
      line.text = existing.name + L"=" + value;
      line.body = encode(doc.encoding, line.text);
      return true;
    }
    const std::vector<Span> spans = find_sections(doc, section);
    const std::wstring new_line = trim(key) + L"=" + value;
    std::size_t insert_at;
    if (spans.empty()) {
      if (!doc.lines.empty() && !end_last_line(doc, doc.lines.back())) {
        refused = true;
        return false;
      }
      doc.lines.push_back(make_line(doc, L"[" + trim(section) + L"]"));
      insert_at = doc.lines.size();
    } else {
      // After the section's last key line, so blank lines and comments that
      // close the section stay where they are.
      insert_at = spans.front().header + 1;
      for (std::size_t i = insert_at; i < spans.front().end; ++i)
        if (parse_line(doc.lines[i].text).kind == Kind::kKey) insert_at = i + 1;
      if (!end_last_line(doc, doc.lines[insert_at - 1])) {
        refused = true;
        return false;
      }
    }
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(insert_at),
                     make_line(doc, new_line));
    return true;
  });
  return written && !refused;
}

bool delete_key(const std::wstring& file, const std::wstring& section, const std::wstring& key) {
  return modify(file, false, [&](Document& doc) {
    bool changed = false;
    // Every copy goes, so that a duplicate cannot surface as the value later.
    while (std::optional<std::size_t> at = find_key(doc, section, key)) {
      doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(*at));
      changed = true;
    }
    return changed;
  });
}

bool delete_section(const std::wstring& file, const std::wstring& section) {
  return modify(file, false, [&](Document& doc) {
    const std::vector<Span> spans = find_sections(doc, section);
    for (auto it = spans.rbegin(); it != spans.rend(); ++it)
      doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(it->header),
                      doc.lines.begin() + static_cast<std::ptrdiff_t>(it->end));
    return !spans.empty();
  });
}

}  // namespace kx_common::ini_helper
