#pragma once
// Reading a daily log back for people: hidden lines deciphered with the
// build's log key, plain lines as written, and the lines that continue a
// plain message of several lines (the plain form writes a message's own line
// breaks as they are, so its second and later lines carry no header).
// Anything else is marked as undecodable, and bytes a terminal would act on
// (control characters, broken UTF-8) never come out raw. Used by vora-logcat
// and the demo. No disk access; one reader per file, on one thread.

#include <string>

namespace kx_common {

class LogLineReader {
 public:
  enum class Kind {
    kPlain,         // a header and its message, written in the plain form
    kHidden,        // a header and its message, deciphered
    kContinuation,  // a further line of the last plain message (or an empty line)
    kUndecodable,   // none of these: another key, a damaged line, binary data
  };

  struct Line {
    Kind kind = Kind::kUndecodable;
    // What to show: the line as the plain form would have written it (a
    // deciphered message keeps its own line breaks), or the marked line.
    std::string text;
    // The header's level without padding ("INFO", "ERROR"); for a
    // continuation, the level of the message it continues; else empty.
    std::string level;
  };

  // Takes the next line of the file, without its line feed (a trailing
  // carriage return is dropped here).
  Line Read(std::string line);

 private:
  bool in_plain_message_ = false;
  std::string plain_level_;
};

}  // namespace kx_common
