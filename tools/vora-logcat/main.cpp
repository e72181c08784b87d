// vora-logcat [FILE...]: prints the launcher's daily log files readably
// (kx_common/log/log_reader.h): hidden lines deciphered, plain lines and the
// further lines of multi-line plain messages as written, anything else marked
// "[undecodable] ", never raw binary bytes. "-" (or no FILE) reads standard
// input; "--" ends the options. Exit code: 0, 1 when a file could not be
// opened (the others are still printed), 2 for a usage error.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "kx_common/log/log_reader.h"
#include "kx_common/other/file_helper.h"

namespace {

constexpr char kUsageLine[] = "usage: vora-logcat [-h|--help] [--version] [--] [FILE...]\n";
constexpr char kHelp[] =
    "Prints the launcher's daily log files (qd_log/*.txt) with hidden lines\n"
    "deciphered by this build's log key, one line out per line in (a hidden\n"
    "message of several lines comes out as several). Lines that cannot be read\n"
    "are marked \"[undecodable] \"; binary data is never printed as it is.\n"
    "\n"
    "  FILE        a log file; \"-\" or none: standard input\n"
    "  -h, --help  this text\n"
    "  --version   the tool's version\n"
    "\n"
    "Exit code: 0; 1 when a file could not be opened; 2 for a usage error.\n";

void print_stream(std::istream& in) {
  kx_common::LogLineReader reader;
  std::string line;
  while (std::getline(in, line)) {
    const std::string out = reader.Read(std::move(line)).text;
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
  }
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "vora-logcat: %s\n%s", message.c_str(), kUsageLine);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_done || arg == "-" || arg.empty() || arg.front() != '-') {
      files.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      std::printf("%s\n%s", kUsageLine, kHelp);
      return 0;
    } else if (arg == "--version") {
      const std::string version = kx_common::file_helper::get_file_version("/proc/self/exe");
      std::printf("vora-logcat %s\n", version.empty() ? "(no version stamp)" : version.c_str());
      return 0;
    } else {
      return usage_error("unknown option " + arg);
    }
  }
  if (files.empty()) files.push_back("-");

  int status = 0;
  for (const std::string& file : files) {
    if (file == "-") {
      print_stream(std::cin);
      continue;
    }
    std::ifstream in(file, std::ios::binary);
    std::error_code ec;
    if (!in || std::filesystem::is_directory(file, ec)) {
      const int error = in ? EISDIR : errno;
      std::fflush(stdout);
      std::fprintf(stderr, "vora-logcat: cannot open %s: %s\n", file.c_str(), std::strerror(error));
      status = 1;
      continue;
    }
    print_stream(in);
  }
  return status;
}
