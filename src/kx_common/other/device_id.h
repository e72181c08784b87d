#pragma once
// The machine's anonymous identity: the upper-case MD5 of a bar-separated text
// of hardware descriptions (processor, board, first memory module, first disk)
// and the first network adapter's factory MAC address. Nothing is stored; the
// same hardware gives the same identity on every run. On Linux the values come
// from /proc/cpuinfo, the DMI tables under /sys, /sys/block and /sys/class/net
// (the permanent MAC through the ethtool ioctl). Each query is bounded in time:
// a slow or missing source gives an empty value, never a longer wait. Reads
// the disk only; any thread may call these.

#include <cstddef>
#include <functional>
#include <string>

namespace kx_common::other_helper {

// Where the hardware text's five values come from. Each query gives the
// column values of its first device separated by blanks, or empty text.
struct HardwareSources {
  std::function<std::string()> processor;  // vendor, model name, signature
  std::function<std::string()> board;      // manufacturer, product, serial number
  std::function<std::string()> memory;     // manufacturer, part number, serial number
  std::function<std::string()> disk;       // model, serial number
  // Writes "XX:XX:XX:XX:XX:XX" (upper case) into `out`; false when unknown.
  std::function<bool(std::string& out)> adapter_mac;

  // The running system's sources, read below `root` ("/" normally; tests
  // point it at a prepared tree). The MAC query asks the kernel, whatever `root`.
  static HardwareSources system(const std::string& root = "/");
};

inline constexpr std::size_t kHardwareTextCapacity = 40950;
inline constexpr int kQueryTimeLimitMs = 1000;

// 32 upper-case hex characters; empty only when no text could be composed.
std::string get_device_id();
std::string get_device_id(const HardwareSources& sources, int time_limit_ms);

// Writes "|cpu|board|memory|disk|" and, when the MAC address is known,
// "MAC|" into `buffer` (zero-terminated, values cut to the room left) and
// returns the text's length; 0 for a null buffer or a capacity of 0. Each
// query may take at most `time_limit_ms`; a late one gives an empty value.
std::size_t compose_hardware_text(char* buffer, std::size_t capacity, int time_limit_ms);
std::size_t compose_hardware_text(char* buffer, std::size_t capacity, int time_limit_ms,
                                  const HardwareSources& sources);

// The first physical network adapter's permanent address as
// "XX:XX:XX:XX:XX:XX" in `out`; false (and `out` empty) when it cannot be read.
bool get_first_adapter_mac(std::string& out);

// The single queries over the tree below `root`, for tests and diagnostics.
std::string query_processor(const std::string& root);
std::string query_board(const std::string& root);
std::string query_memory(const std::string& root);
std::string query_disk(const std::string& root);
// Name of the first physical network adapter (sorted by name), or empty.
std::string first_physical_adapter(const std::string& root);

// Runs `query` on its own thread and waits at most `time_limit_ms` for its
// answer; empty text when it is late (the thread then finishes on its own).
std::string run_bounded(std::function<std::string()> query, int time_limit_ms);

}  // namespace kx_common::other_helper
