#pragma once
// A stand-in for the desktop's URL opener (xdg-open), first on PATH while the
// object lives: it writes the arguments it was given, one per line, into a
// file of its own. For tests only; it changes the process's PATH, so tests
// that use it must not run programs from PATH on other threads meanwhile.

#include <string>

#include "support/temp_dir.h"

namespace test_support {

class FakeUrlOpener {
 public:
  FakeUrlOpener();
  ~FakeUrlOpener();
  FakeUrlOpener(const FakeUrlOpener&) = delete;
  FakeUrlOpener& operator=(const FakeUrlOpener&) = delete;

  // The arguments of the opener's run, once it has written them (waits at
  // most 10 seconds); empty when it never ran.
  std::string Opened() const;

 private:
  TempDir dir_{"opener"};
  std::string old_path_;
};

}  // namespace test_support
