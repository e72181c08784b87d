// Fuzz target: the version service's answer (read_version_answer, the body
// the version check reads), with the input as the body. What it guards is
// the reading itself: deep nesting, huge numbers, members of every type and
// broken text must give an answer or "not JSON", never a crash or a
// sanitizer report.

#include <cstddef>
#include <cstdint>
#include <string>

#include "target_support.h"
#include "launcher_core/launcher_core_wrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  VersionAnswer answer;
  if (read_version_answer(fuzz::text_of(data, size), answer)) {
    // The fields are used as the version check uses them.
    FUZZ_CHECK(answer.list_url.size() <= size && answer.notes.size() <= size);
  }
  return 0;
}
