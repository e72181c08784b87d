#include "support/fake_url_opener.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace test_support {

FakeUrlOpener::FakeUrlOpener() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
  const std::string part = (dir_.path() / "opened.part").string();
  const std::string done = (dir_.path() / "opened").string();
  // Written whole, then renamed: a reader never sees half the arguments. It
  // stays a moment like a real opener, since create_process counts a program
  // that is already gone when it looks as one that did not start.
  const auto script = dir_.write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + part + "\"\nmv \"" + part +
                                                 "\" \"" + done + "\"\nexec sleep 2\n");
  chmod(script.c_str(), 0755);
  setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
}

FakeUrlOpener::~FakeUrlOpener() { setenv("PATH", old_path_.c_str(), 1); }

std::string FakeUrlOpener::Opened() const {
  for (int i = 0; i < 500 && !std::filesystem::exists(dir_.path() / "opened"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return dir_.read("opened");
}

}  // namespace test_support
