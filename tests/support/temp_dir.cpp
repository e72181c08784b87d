/*
 * Scratch directories and the path helpers tests share. Each TempDir draws random names until
 * create_directory succeeds, so no two objects or processes get the same one, and it removes the
 * whole tree when destroyed, ignoring errors. to_wide and from_wide convert between UTF-8 file
 * names and one wchar_t per code point. build_dir and source_dir find the build tree and, through
 * its CMake cache, the sources.
 */
#include "support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace test_support {

TempDir::TempDir(const std::string& tag) {
  std::random_device rd;
  for (;;) {
    // The name joins the tag, the process id and a random number, e.g. "vora-4312-2918371"; an
    // existing directory makes create_directory return false and the loop draws again.
    auto candidate = std::filesystem::temp_directory_path() /
                     (tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::wstring TempDir::wide(const std::string& relative) const {
  return to_wide(relative.empty() ? path_ : path_ / relative);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& bytes) const {
  auto target = path_ / relative;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return target;
}

std::string TempDir::read(const std::string& relative) const { return read_file(path_ / relative); }

std::wstring to_wide(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::wstring out;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    // extra is the number of continuation bytes the lead byte announces; a stray continuation byte
    // or an invalid lead byte gives -1.
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || i + extra >= text.size()) {
      out.push_back(L'\xFFFD');
      ++i;
      continue;
    }
    // The lead byte keeps only its payload bits: for "é", 0xC3 0xA9, extra is 1, 0xC3 & 0x1F =
    // 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(static_cast<wchar_t>(c));
    i += extra + 1;
  }
  return out;
}

std::filesystem::path from_wide(const std::wstring& text) {
  std::string out;
  for (wchar_t w : text) {
    auto c = static_cast<char32_t>(w);
    // Each code point is written in the shortest UTF-8 form, e.g. 0xE9 becomes 0xC3 0xA9.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return std::filesystem::path(out);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::filesystem::path build_dir() {
  if (const char* dir = std::getenv("VORA_BUILD_DIR"); dir && *dir) return dir;
  // Without the variable, the build directory is taken to be the parent of the working directory.
  return std::filesystem::current_path().parent_path();
}

std::filesystem::path source_dir() {
  std::ifstream cache(build_dir() / "CMakeCache.txt");
  static const std::string kKey = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);)
    if (line.rfind(kKey, 0) == 0) return line.substr(kKey.size());
  return {};
}

}  // namespace test_support
