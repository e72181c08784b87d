/*
 * Holds the launcher's option handling: read_request picks the request from the arguments, and
 * answer turns it into output and an exit code. A caller goes on to the normal start only on
 * kStart.
 */
#include "vora_launcher/command_options.h"

#include <cstdio>

#include "build_settings.h"
#include "kx_common/other/file_helper.h"

namespace command_options {
namespace {

constexpr char kProgram[] = "divedezavaduded.exe";
constexpr char kUsage[] = "usage: divedezavaduded.exe [--help | --version]\n";

}  // namespace

// Arguments without a leading "--" are skipped, and the first one with it decides. So {"token",
// "--version", "--help"} gives kVersion with option "--version". rfind at position 0 tests only
// the prefix.
Request read_request(const std::vector<std::string>& arguments, std::string& option) {
  for (const std::string& argument : arguments) {
    if (argument.rfind("--", 0) != 0) continue;
    option = argument;
    if (argument == "--help") return Request::kHelp;
    if (argument == "--version") return Request::kVersion;
    return Request::kUnknown;
  }
  option.clear();
  return Request::kStart;
}

int answer(Request request, const std::string& option, const std::string& executable) {
  switch (request) {
    case Request::kStart:
      return 0;
    case Request::kHelp:
      std::printf("%s\n"
                  "Installs, updates and starts %s. Started without arguments (as its menu\n"
                  "entry does), it asks the service for a newer release, updates the directory it\n"
                  "runs from, and starts the client.\n"
                  "\n"
                  "  --help     this text\n"
                  "  --version  the launcher's file version\n",
                  kUsage, build_settings::kProductName);
      return 0;
    case Request::kVersion: {
      const std::string version = kx_common::file_helper::get_file_version(executable);
      // A file without a version stamp still prints a line and exits with code 0.
      std::printf("%s %s\n", kProgram, version.empty() ? "(no version stamp)" : version.c_str());
      return 0;
    }
    case Request::kUnknown:
      std::fprintf(stderr, "%s: unknown option %s\n%s", kProgram, option.c_str(), kUsage);
      return 2;
  }
  // Reached only for a value outside the enumerators, which is given the unknown option's exit
  // code.
  return 2;
}

}  // namespace command_options
