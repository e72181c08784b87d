// Fuzz target: vora-logcat's line decoder (LogLineReader). The input's first
// byte chooses the form, its value divided by three the level of a written
// message:
//   0  the rest is a log file, read line by line as vora-logcat reads it;
//   1  the rest (up to a zero byte) is a message the logger writes hidden;
//   2  the same message written plain.
// Whatever is read, the shown text holds no control character but tabs (and
// the line feeds of a deciphered message), no broken UTF-8, and a clean line
// shows as written. What the logger wrote reads back: a hidden line as one
// line with its level and its message as logged, a plain one with its level
// and its message's lines following as continuations.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "target_support.h"
#include "kx_common/log/log_reader.h"
#include "kx_common/log/logger.h"
#include "kx_common/other/string_helper.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace sh = kx_common::string_helper;
using Reader = kx_common::LogLineReader;

constexpr char kUndecodable[] = "[undecodable] ";

// Well-formed UTF-8, as the program's own conversions judge it.
bool is_utf8(const std::string& text) { return sh::wide_to_utf8(sh::utf8_to_wide(text)) == text; }

// No control character but tabs (and line feeds when `line_feeds`), and UTF-8.
bool clean(const std::string& text, bool line_feeds) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t' && !(line_feeds && c == '\n')) || c == 0x7F) return false;
  return is_utf8(text);
}

bool known_level(const std::string& level) {
  for (const char* known : {"ALL", "INFO", "DEBUG", "WARN", "ERROR", "FATAL", "OFF", "NO_LEVEL"})
    if (level == known) return true;
  return false;
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.front() == ' ') text.erase(text.begin());
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The lines of `text` as std::getline gives them (no empty last line after a
// final line feed).
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// Reads every line of `text` with one reader, checking what any line gives.
std::vector<Reader::Line> read_all(const std::string& text) {
  Reader reader;
  std::vector<Reader::Line> out;
  for (std::string line : lines_of(text)) {
    Reader::Line read = reader.Read(line);
    FUZZ_CHECK(clean(read.text, read.kind == Reader::Kind::kHidden));
    FUZZ_CHECK(read.level.empty() || known_level(read.level));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    switch (read.kind) {
      case Reader::Kind::kUndecodable:
        FUZZ_CHECK(read.text.rfind(kUndecodable, 0) == 0 && read.level.empty());
        break;
      case Reader::Kind::kPlain:
      case Reader::Kind::kContinuation:
        if (clean(line, false)) FUZZ_CHECK(read.text == line);
        break;
      case Reader::Kind::kHidden:
        FUZZ_CHECK(read.text.size() >= 2 && read.text.front() == '[');
        break;
    }
    out.push_back(std::move(read));
  }
  return out;
}

// Neither the start of a header nor the shape of a hidden line: a line of a
// plain message that can only continue it.
bool only_continues(const std::string& line) {
  if (!line.empty() && line.front() == '[') return false;
  if (line.empty()) return true;
  for (char c : line)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == '-')) return true;
  return false;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a logger writes for `message` at `level`, hidden or plain: the text of
// its one daily file.
std::string written(const std::string& message, std::int32_t level, bool hidden) {
  const fs::path dir = fuzz::scratch() / "logs";
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    kx_common::FileLogger logger(L"fuzz", test_support::to_wide(dir / "fuzz_"));
    logger.set_level(static_cast<std::int32_t>(kx_common::LogLevel::kAll));
    if (hidden) logger.enable_cipher();
    logger.log(level, __FILE__, __PRETTY_FUNCTION__, __LINE__, "%s", message.c_str());
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  FUZZ_CHECK(files.size() == 1);
  return read_file(files.front());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest = fuzz::text_of(data + 1, size - 1);
  const int form = data[0] % 3;
  if (form == 0) {
    read_all(rest);
    return 0;
  }

  static const std::int32_t kLevels[] = {
      static_cast<std::int32_t>(kx_common::LogLevel::kInfo), static_cast<std::int32_t>(kx_common::LogLevel::kDebug),
      static_cast<std::int32_t>(kx_common::LogLevel::kWarn), static_cast<std::int32_t>(kx_common::LogLevel::kError),
      static_cast<std::int32_t>(kx_common::LogLevel::kFatal)};
  const std::int32_t level = kLevels[(data[0] / 3) % 5];
  const std::string written_level = kx_common::FileLogger::level_name(level);  // as padded in headers
  const std::string level_name = trimmed(written_level);
  const std::string message = rest.substr(0, rest.find('\0'));
  const bool hidden = form == 1;
  const std::string file = written(message, level, hidden);
  const std::vector<Reader::Line> lines = read_all(file);
  FUZZ_CHECK(!lines.empty());
  const std::string prefix = "[fuzz][" + written_level + "][";
  FUZZ_CHECK(lines[0].level == level_name && lines[0].text.rfind(prefix, 0) == 0);

  // The header has no "] " of its own: the shown message follows the first.
  const std::size_t end = lines[0].text.find("] ");
  FUZZ_CHECK(end != std::string::npos);
  const std::string shown = lines[0].text.substr(end + 2);
  if (hidden) {
    FUZZ_CHECK(lines.size() == 1 && lines[0].kind == Reader::Kind::kHidden);
    if (clean(message, true)) FUZZ_CHECK(shown == message);
    return 0;
  }
  FUZZ_CHECK(lines[0].kind == Reader::Kind::kPlain);
  const std::vector<std::string> message_lines = lines_of(message + "\r\n");
  FUZZ_CHECK(message_lines.size() == lines.size());
  std::string first = message_lines[0];
  if (!first.empty() && first.back() == '\r') first.pop_back();
  if (clean(first, false)) FUZZ_CHECK(shown == first);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string line = message_lines[i];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!only_continues(line)) break;  // the plain form cannot tell it from a new line
    FUZZ_CHECK(lines[i].kind == Reader::Kind::kContinuation && lines[i].level == level_name);
  }
  return 0;
}
