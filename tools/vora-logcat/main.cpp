// vora-logcat FILE...: prints the launcher's daily log files with every hidden
// line deciphered into its plain form ("header message"), plain lines as they
// are, one line out per line in. A line that is neither plain nor a hidden
// line this build's log key opens is printed with the prefix "[undecodable] ",
// and the rest still follows. "-" (or no FILE) reads standard input. The exit
// code is 1 when a file could not be opened, else 0.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "kx_common/log/logger.h"
#include "kx_common/other/string_helper.h"

namespace {

constexpr char kUndecodable[] = "[undecodable] ";

bool is_upper_or_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// An even, non-empty run of hex digits for the header, a hyphen, and an even
// (possibly empty) run for the message: the shape of a hidden line.
bool looks_hidden(const std::string& line, std::size_t& dash) {
  dash = line.find('-');
  if (dash == std::string::npos || dash == 0 || dash % 2 != 0) return false;
  if ((line.size() - dash - 1) % 2 != 0) return false;
  for (std::size_t i = 0; i < line.size(); ++i)
    if (i != dash && !is_upper_or_lower_hex(line[i])) return false;
  return true;
}

// The deciphered header must read as one: "[...]" without control characters.
// Anything else means another key (or a damaged line), not a line to show.
bool plausible_header(const std::string& header) {
  if (header.size() < 2 || header.front() != '[' || header.back() != ']') return false;
  for (unsigned char c : header)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

std::string reveal(const std::string& line) {
  if (line.empty() || line.front() == '[') return line;  // plain, or nothing to show
  std::size_t dash = 0;
  if (!looks_hidden(line, dash)) return kUndecodable + line;
  namespace sh = kx_common::string_helper;
  const std::string& key = kx_common::log_hiding_key();
  const std::string header = sh::decrypt_from_hex(line.substr(0, dash), key);
  if (!plausible_header(header)) return kUndecodable + line;
  return header + " " + sh::decrypt_from_hex(line.substr(dash + 1), key);
}

void print_stream(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string out = reveal(line);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::printf("usage: vora-logcat [FILE...]\n"
                "Prints launcher log files with hidden lines deciphered (\"-\" or none: standard input).\n");
    return 0;
  }
  int status = 0;
  if (argc < 2) {
    print_stream(std::cin);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-") == 0) {
      print_stream(std::cin);
      continue;
    }
    std::ifstream in(argv[i], std::ios::binary);
    std::error_code ec;
    if (!in || std::filesystem::is_directory(argv[i], ec)) {
      const int error = in ? EISDIR : errno;
      std::fflush(stdout);
      std::fprintf(stderr, "vora-logcat: cannot open %s: %s\n", argv[i], std::strerror(error));
      status = 1;
      continue;
    }
    print_stream(in);
  }
  return status;
}
