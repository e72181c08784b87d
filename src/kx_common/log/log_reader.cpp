#include "kx_common/log/log_reader.h"

#include "kx_common/log/logger.h"
#include "kx_common/other/string_helper.h"

namespace kx_common {
namespace {

constexpr char kUndecodable[] = "[undecodable] ";

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// An even, non-empty run of hex digits for the header, a hyphen, and an even
// (possibly empty) run for the message: the shape of a hidden line.
bool looks_hidden(const std::string& line, std::size_t& dash) {
  dash = line.find('-');
  if (dash == std::string::npos || dash == 0 || dash % 2 != 0) return false;
  if ((line.size() - dash - 1) % 2 != 0) return false;
  for (std::size_t i = 0; i < line.size(); ++i)
    if (i != dash && !is_hex_digit(line[i])) return false;
  return true;
}

// The level field of a header "[name][LEVEL][date time]...", trimmed; empty
// when the text does not start with a name and one of the logger's levels.
std::string header_level(const std::string& text) {
  if (text.empty() || text.front() != '[') return {};
  const auto first = text.find("][");
  if (first == std::string::npos) return {};
  const auto close = text.find(']', first + 2);
  if (close == std::string::npos) return {};
  std::string level = text.substr(first + 2, close - first - 2);
  const auto begin = level.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  level = level.substr(begin, level.find_last_not_of(' ') - begin + 1);
  for (const char* known : {"ALL", "INFO", "DEBUG", "WARN", "ERROR", "FATAL", "OFF", "NO_LEVEL"})
    if (level == known) return level;
  return {};
}

// A deciphered header reads as one: "[...]" without control characters.
// Anything else means another key (or a damaged line).
bool plausible_header(const std::string& header) {
  if (header.size() < 2 || header.front() != '[' || header.back() != ']') return false;
  for (unsigned char c : header)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// The length of the well-formed UTF-8 sequence at `at`, 0 when there is none.
std::size_t utf8_sequence(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
  else return 0;
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

// `text` with control characters (but tabs, and line feeds when `keep_line_feeds`)
// and bytes that are not UTF-8 written as "\xNN". `escaped` counts them.
std::string printable(const std::string& text, bool keep_line_feeds, std::size_t& escaped) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  escaped = 0;
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const std::size_t length = utf8_sequence(text, at);
    const bool control = c < 0x20 || c == 0x7F;
    if (length == 0 || (control && c != '\t' && !(keep_line_feeds && c == '\n'))) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++escaped;
      ++at;
      continue;
    }
    out.append(text, at, length);
    at += length;
  }
  return out;
}

}  // namespace

LogLineReader::Line LogLineReader::Read(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  Line out;
  std::size_t escaped = 0;

  std::size_t dash = 0;
  if (looks_hidden(line, dash)) {
    const string_helper::Rc4Key& key = log_hiding_schedule();
    const std::string header = string_helper::decrypt_from_hex(line.substr(0, dash), key);
    if (plausible_header(header)) {
      in_plain_message_ = false;  // a hidden message is always one line
      out.kind = Kind::kHidden;
      out.level = header_level(header);
      // The header is free of control characters but may still hold bytes
      // that are not UTF-8 (another key, a damaged line, a name in another
      // encoding): shown marked, as a plain line would be.
      out.text = printable(header, false, escaped) + " " +
                 printable(string_helper::decrypt_from_hex(line.substr(dash + 1), key), true, escaped);
      return out;
    }
    // The shape of a hidden line under another key (or damaged): no plain
    // message runs on through it.
    in_plain_message_ = false;
    out.text = kUndecodable + line;
    return out;
  }
  const std::string level = header_level(line);
  if (!level.empty() || (!in_plain_message_ && !line.empty() && line.front() == '[')) {
    in_plain_message_ = true;
    plain_level_ = level;
    out.kind = Kind::kPlain;
    out.level = level;
    out.text = printable(line, false, escaped);
    return out;
  }
  if (in_plain_message_ || line.empty()) {
    out.kind = Kind::kContinuation;
    out.level = in_plain_message_ ? plain_level_ : std::string();
    out.text = printable(line, false, escaped);
    return out;
  }
  out.text = printable(line, false, escaped);
  out.text = kUndecodable + (escaped == 0 ? out.text : "binary data, " + std::to_string(line.size()) + " bytes");
  return out;
}

}  // namespace kx_common
