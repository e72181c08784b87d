// Fuzz target: the INI store (ini_helper), with the input as the file. Reads
// of the launcher's own names and of names found in the file, then a write,
// a read back and a delete of one key: a value that was written reads back
// as written, every other key keeps its value, a refused write leaves the
// file byte for byte as it was, and a deleted key reads as missing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "target_support.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/settings/ini_store.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ini = kx_common::ini_helper;
namespace sh = kx_common::string_helper;

constexpr std::size_t kCapacity = 1 << 20;
const std::wstring kMissing = L"<missing>";

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool same_name(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? c + 32 : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool blank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\v' || c == L'\f'; }

std::wstring trimmed(std::wstring text) {
  while (!text.empty() && blank(text.front())) text.erase(text.begin());
  while (!text.empty() && blank(text.back())) text.pop_back();
  return text;
}

// Section names ("[name]") and keys ("key=") found in the text, trimmed as
// the program's own names are, besides the launcher's own names: at most
// eight of each.
void collect_names(const std::string& text, std::vector<std::wstring>& sections, std::vector<std::wstring>& keys) {
  sections = {L"General", L"Install", L"AutoUpdate", L"channel", L"hot_update"};
  keys = {L"xml_url", L"flag", L"from", L"GrayState", L"LaunchMode"};
  std::size_t pos = 0;
  while (pos < text.size() && (sections.size() < 13 || keys.size() < 13)) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line[0] == '[') {
      const std::size_t close = line.find(']');
      if (close != std::string::npos && sections.size() < 13) sections.push_back(trimmed(sh::utf8_to_wide(line.substr(1, close - 1))));
    } else if (const std::size_t eq = line.find('='); eq != std::string::npos && eq > 0 && keys.size() < 13) {
      keys.push_back(trimmed(sh::utf8_to_wide(line.substr(0, eq))));
    }
  }
}

using Values = std::vector<std::pair<std::pair<std::wstring, std::wstring>, std::wstring>>;

Values read_all(const std::wstring& file, const std::vector<std::wstring>& sections,
                const std::vector<std::wstring>& keys) {
  Values values;
  for (const auto& section : sections)
    for (const auto& key : keys)
      values.push_back({{section, key}, ini::read_string(file, section, key, kMissing, kCapacity)});
  return values;
}

// Every pair other than (section, key) reads as before.
void check_others(const Values& before, const Values& after, const std::wstring& section, const std::wstring& key) {
  FUZZ_CHECK(before.size() == after.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    const auto& [names, value] = before[i];
    if (same_name(names.first, section) && same_name(names.second, key)) continue;
    FUZZ_CHECK(after[i].second == value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes = fuzz::text_of(data, size);
  const fs::path path = fuzz::scratch() / "store.ini";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const std::wstring file = test_support::to_wide(path);

  std::vector<std::wstring> sections, keys;
  collect_names(bytes, sections, keys);
  const Values before = read_all(file, sections, keys);
  for (const auto& section : sections) (void)ini::read_int(file, section, keys.back(), -7);

  // The pair to change: the last names found in the file, and a value from
  // the input's last bytes (which may hold line breaks, and be refused).
  const std::wstring& section = sections.back();
  const std::wstring& key = keys.back();
  const std::wstring value = sh::utf8_to_wide(bytes.substr(bytes.size() > 24 ? bytes.size() - 24 : 0));

  if (ini::write_string(file, section, key, value)) {
    const std::wstring expected = trimmed(value);
    const bool quoted = expected.size() >= 2 && (expected.front() == L'"' || expected.front() == L'\'') &&
                        expected.back() == expected.front();
    if (!quoted) FUZZ_CHECK(ini::read_string(file, section, key, kMissing, kCapacity) == expected);
    check_others(before, read_all(file, sections, keys), section, key);
  } else {
    FUZZ_CHECK(read_bytes(path) == bytes);
  }

  const Values kept = read_all(file, sections, keys);
  if (ini::delete_key(file, section, key)) {
    FUZZ_CHECK(ini::read_string(file, section, key, kMissing, kCapacity) == kMissing);
    check_others(kept, read_all(file, sections, keys), section, key);
  }
  if (ini::delete_section(file, section)) {
    for (const auto& other : keys) FUZZ_CHECK(ini::read_string(file, section, other, kMissing, kCapacity) == kMissing);
  }
  return 0;
}
