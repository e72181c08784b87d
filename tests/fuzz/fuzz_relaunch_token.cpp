// Fuzz target: the relaunch token an updater copy receives as its command
// line (CoreWrapper::ParseCmd). The input's first byte chooses the form: 0
// passes the rest as the token itself; anything else enciphers the rest under
// the launch key first, so the fuzzer reaches the JSON inside. A token that is
// taken gives the updater copy's state, and that state written out again
// (GetRelaunchArgs) reads back the same.

#include <cstddef>
#include <cstdint>
#include <string>

#include "build_settings.h"
#include "target_support.h"
#include "kx_common/other/string_helper.h"
#include "vora_launcher/core_wrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sh = kx_common::string_helper;
  if (size == 0) return 0;
  std::string rest = fuzz::text_of(data + 1, size - 1);
  if (data[0] != 0) rest = sh::encrypt_to_hex(rest, build_settings::kLaunchKey);

  CoreWrapper first;
  first.ParseCmd({sh::utf8_to_wide(rest)});
  if (first.launch_state() != LaunchState::Relaunched) return 0;

  CoreWrapper second;
  second.ParseCmd({first.GetRelaunchArgs()});
  FUZZ_CHECK(second.launch_state() == LaunchState::Relaunched);
  FUZZ_CHECK(second.update_list_url() == first.update_list_url());
  FUZZ_CHECK(second.GetUpdateText() == first.GetUpdateText());
  FUZZ_CHECK(second.gray_update() == first.gray_update());
  FUZZ_CHECK(second.update_type() == first.update_type());
  return 0;
}
