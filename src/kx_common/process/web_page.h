#pragma once
// Opens a web page in the user's default browser, as the shell's "open" verb
// does on Windows: the desktop's URL opener (xdg-open) is started with the
// address as its one argument, through create_process (no shell), and not
// waited for. Starts a process; any thread.

#include <string>

namespace kx_common::process_helper {

// The desktop's URL opener, looked up on PATH.
inline constexpr wchar_t kUrlOpener[] = L"xdg-open";

// False (with an ERROR line) when `url` is not an http or https address, or
// the opener cannot be started.
bool open_web_page(const std::wstring& url);

}  // namespace kx_common::process_helper
