#pragma once
// The launcher's own command-line options, looked at before anything else
// happens: "--help" and "--version" are answered on stdout, and any other
// argument that starts with "--" is a mistake. Everything else (no argument,
// a relaunch token, a URL handed over by the desktop) is a start as designed.
// Called from the entry on the main thread.

#include <string>
#include <vector>

namespace command_options {

enum class Request {
  kStart,    // no option: the normal start (or the updater copy's)
  kHelp,     // "--help"
  kVersion,  // "--version"
  kUnknown,  // another argument starting with "--"
};

// What `arguments` (those after the program, argv[1] on) ask for; the first
// argument starting with "--" decides. `option` gets that argument. No side
// effects.
Request read_request(const std::vector<std::string>& arguments, std::string& option);

// Answers a request other than kStart: help, or the file version read from
// `executable`'s version stamp, on stdout (exit code 0); for an unknown
// option one line naming it and a usage line on stderr (exit code 2). Reads
// `executable`; writes no file.
int answer(Request request, const std::string& option, const std::string& executable);

}  // namespace command_options
