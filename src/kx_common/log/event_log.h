#pragma once
// Readable log lines for HTTP exchanges with the client's known service
// interfaces. Lookup tables (filled once by Init, read-only afterwards) give
// each known interface URL a description and a kind; exchanges with other
// URLs write nothing, so the launcher's own downloads cost one lookup each.
// Lines go to the process log (g_logger) at INFO. Any thread may call the two
// event operations once Init has run; neither reports a failure.

#include <string>
#include <unordered_map>

namespace kx_common {

class EventLog {
 public:
  // The process's one event log, created on first use (empty tables).
  static EventLog& Instance();

  // Fills the four tables for the operations base URL the settings select now
  // (ClientSettings must be loaded). Call once, on the start-up thread.
  void Init();
  // The same for an explicit base URL (ending with "/"). Replaces earlier rows.
  void Init(const std::string& base_url);

  // Before a transfer: URL, request parameters, key (nullptr or empty: the
  // parameters are plain; otherwise they are hex RC4 text under that key).
  void CurlReqEvent(const std::string& url, const std::string& params, const char* key);
  // After a transfer: URL, response content, key as above, transfer result (0 = success).
  void CurlRspEvent(const std::string& url, const std::string& content, const char* key,
                    int result_code);

 private:
  EventLog() = default;

  std::unordered_map<std::string, std::string> interface_names_;
  std::unordered_map<std::string, int> interface_kinds_;
  std::unordered_map<int, std::string> result_texts_;
  std::unordered_map<int, std::string> step_names_;
};

}  // namespace kx_common
