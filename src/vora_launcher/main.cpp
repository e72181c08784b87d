// The launcher's process entry: its own options first (answered without
// touching anything), then settings, the HTTP library, the log and the
// controller's steps in their fixed order. A start exits with 0; once the
// main window exists the process ends through the window instead. Only a
// launcher that refuses to start (its path is too long to work with) exits
// with 1.

#include <curl/curl.h>

#include <cstdio>

#include "build_settings.h"
#include "kx_common/other/other.h"
#include "kx_common/other/path_helper.h"
#include "kx_common/settings/client_settings.h"
#include "vora_launcher/command_options.h"
#include "vora_launcher/core_wrapper.h"

// The publisher keys update lists must be signed with: the build setting. The
// signed-release tests build this file once more with a key of their own.
#ifdef VORA_TEST_UPDATE_KEYS_HEADER
#include VORA_TEST_UPDATE_KEYS_HEADER
#else
namespace {
constexpr const char* kUpdatePublicKeys = build_settings::kUpdatePublicKeys;
}
#endif

int main(int argc, char** argv) {
  std::string option;
  const auto request = command_options::read_request(std::vector<std::string>(argv + (argc > 0), argv + argc), option);
  if (request != command_options::Request::kStart)
    return command_options::answer(request, option, "/proc/self/exe");

  // Every path the launcher composes starts from its own, cut to its buffers:
  // a longer one would put the log and the update somewhere else.
  const std::size_t path_length = kx_common::path_helper::get_module_path_length();
  if (path_length > kx_common::path_helper::kMaxModulePathChars) {
    std::fprintf(stderr,
                 "divedezavaduded.exe: the install path has %zu characters, more than the %zu the launcher "
                 "works with; install it in a shorter path\n",
                 path_length, kx_common::path_helper::kMaxModulePathChars);
    CoreWrapper::ShowStartFailure(FailureReason::kPathTooLong);
    return 1;
  }

  kx_common::ClientSettings& settings = kx_common::ClientSettings::Instance();
  settings.Load(build_settings::kNetbarEdition);
  curl_global_init(CURL_GLOBAL_ALL);
  kx_common::other_helper::enable_file_log(settings.IsTestEnvironment(), nullptr, false);

  g_core = std::make_shared<CoreWrapper>();
  g_core->SetUpdatePublicKeys(kUpdatePublicKeys);
  if (!g_core->Init()) return 0;
  if (!g_core->CanRun()) return 0;
  if (g_core->CheckRunningClient()) g_core->Run(nullptr);
  return 0;
}
