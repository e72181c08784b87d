#pragma once
// The client's family of programs as the launcher sees them, and the two
// rules that clear them out of the way before an update replaces their files
// (the main window runs them when it starts an update). They read the process
// list afresh on every call and keep no state; they run on the calling
// thread, which the wait blocks for up to about ten seconds.

#include <chrono>

namespace client_processes {

inline constexpr wchar_t kClientExe[] = L"runvane.exe";            // the client
inline constexpr wchar_t kCoreExe[] = L"runvanecore.exe";          // its core process
inline constexpr wchar_t kDefenderExe[] = L"runvanedefender.exe";  // its companion
inline constexpr wchar_t kLauncherExe[] = L"divedezavaduded.exe";  // the launcher as shipped

// When neither the client nor its companion runs, terminates every process
// whose executable name starts with "runvanecore.exe" (never this process).
void stop_orphan_core();

// Returns as soon as none of the client, its core and its companion runs,
// testing up to `attempts` times with `pause` after each test that finds one
// (ten times one second: ten seconds); after the last pause it returns
// whether or not they still run.
void wait_for_client_exit(int attempts = 10, std::chrono::milliseconds pause = std::chrono::milliseconds(1000));

}  // namespace client_processes
