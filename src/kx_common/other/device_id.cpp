/*
 * Builds the machine identity in three stages. Query functions read procfs and sysfs below a root
 * directory, and each reduces one device to blank-joined column values. run_bounded executes each
 * query on a detached thread and waits a bounded time for its answer. compose_hardware_text
 * appends the answers between bars into the caller's buffer, and get_device_id hashes that text.
 * The helpers in the anonymous namespace keep no state of their own; the only shared state is the
 * per-call Answer block, which the waiting caller and its worker thread both hold through a shared
 * pointer.
 */
#include "kx_common/other/device_id.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"

namespace kx_common::other_helper {
namespace {

namespace fs = std::filesystem;

// A source file is small; more than this is not a value we want.
constexpr std::size_t kMaxSourceBytes = 4095;

// The zero byte counts as blank, so zero padding read from a file is trimmed like whitespace.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

std::string trim(const std::string& text) {
  // An all-blank text ends with begin equal to end, which gives an empty string.
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string join_path(const std::string& root, const std::string& relative) {
  // A relative path is expected; an empty root or "/" gives an absolute path below the real root.
  if (root.empty() || root == "/") return "/" + relative;
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + relative;
}

// The first bytes of a file, or empty when it cannot be read.
std::string read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // At most kMaxSourceBytes are read, and the string shrinks to what gcount reports. A shorter
  // file gives exactly its bytes, while a longer one is cut without an error.
  std::string bytes(kMaxSourceBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::string read_value(const std::string& path) { return trim(read_small_file(path)); }

// Column values of one device, blanks between them; empty columns are left out.
std::string join_columns(const std::vector<std::string>& columns) {
  // Example: {" Intel ", "", "X"} gives "Intel X", with no doubled or leading blank.
  std::string out;
  for (const std::string& column : columns) {
    std::string value = trim(column);
    if (value.empty()) continue;
    if (!out.empty()) out += ' ';
    out += value;
  }
  return out;
}

// Sorted names of the entries of a directory; empty when it cannot be listed.
std::vector<std::string> sorted_entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A listing error ends the loop and keeps the names gathered so far; a missing directory gives
  // none.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  // Sorting gives a stable order, so the same tree always yields the same "first" device.
  std::sort(names.begin(), names.end());
  return names;
}

bool exists(const std::string& path) {
  std::error_code ec;
  // The error_code overload turns lookup or permission failures into false instead of throwing.
  return fs::exists(path, ec);
}

// The value of "key : value" in the first processor block of /proc/cpuinfo.
std::string cpuinfo_field(const std::string& cpuinfo, const std::string& key) {
  std::istringstream lines(cpuinfo);
  std::string line;
  bool seen_processor = false;
  while (std::getline(lines, line)) {
    // Blank lines before any content are skipped; the first blank line after content ends the
    // first processor's block.
    if (trim(line).empty()) {
      if (seen_processor) break;  // end of the first processor's block
      continue;
    }
    seen_processor = true;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Keys are compared after trimming, so "model\t\t: 158" matches "model" but not "model name",
    // and the first match in the block wins.
    if (trim(line.substr(0, colon)) == key) return trim(line.substr(colon + 1));
  }
  return {};
}

bool parse_uint(const std::string& text, unsigned& out) {
  if (text.empty()) return false;
  unsigned value = 0;
  for (char c : text) {
    // Only decimal digits are accepted. The running value may not pass 0xFFFFFF / 10 before
    // another digit is added, so accepted numbers are at most 16777219.
    if (c < '0' || c > '9' || value > 0xFFFFFFu / 10) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  out = value;
  return true;
}

// The processor signature (the value of cpuid leaf 1's EAX) rebuilt from the
// family, model and stepping that the kernel prints.
std::string processor_signature(const std::string& cpuinfo) {
  unsigned family = 0, model = 0, stepping = 0;
  if (!parse_uint(cpuinfo_field(cpuinfo, "cpu family"), family) ||
      !parse_uint(cpuinfo_field(cpuinfo, "model"), model) ||
      !parse_uint(cpuinfo_field(cpuinfo, "stepping"), stepping))
    return {};
  // Example: family 6, model 158, stepping 10 gives base family 6, ext family 0, base model 0xE
  // and ext model 9, so eax is 0x000906EA. Family 23 gives base family 0xF and ext family 8.
  unsigned base_family = family >= 0xF ? 0xF : family;
  unsigned ext_family = family >= 0xF ? family - 0xF : 0;
  bool extended_model = family == 6 || family >= 0xF;
  unsigned base_model = model & 0xF;
  unsigned ext_model = extended_model ? (model >> 4) & 0xF : 0;
  unsigned eax = (stepping & 0xF) | (base_model << 4) | ((base_family & 0xF) << 8) |
                 (ext_model << 16) | ((ext_family & 0xFF) << 20);
  char text[16];
  // %08X yields eight upper-case hex digits, such as "000906EA", which fits the 16-byte buffer.
  std::snprintf(text, sizeof(text), "%08X", eax);
  return text;
}

// One SMBIOS string of a structure: 1-based index into the strings that
// follow the formatted area; empty for index 0 or a missing string.
std::string smbios_string(const std::string& raw, std::size_t formatted_length, unsigned index) {
  // The strings begin right after the formatted area and are zero-terminated and counted from 1.
  if (index == 0 || formatted_length > raw.size()) return {};
  std::size_t pos = formatted_length;
  for (unsigned n = 1; pos < raw.size(); ++n) {
    std::size_t end = raw.find('\0', pos);
    if (end == std::string::npos) end = raw.size();
    // Example: with strings "A\0B\0\0", index 2 gives "B", and index 3 reaches the final zero and
    // gives empty.
    if (end == pos) return {};  // the double zero that ends the strings
    if (n == index) return trim(raw.substr(pos, end - pos));
    pos = end + 1;
  }
  return {};
}

// Memory device (SMBIOS type 17): manufacturer, part number, serial number of
// an installed module; empty for an empty slot or a malformed structure.
std::string memory_device_value(const std::string& raw) {
  constexpr std::size_t kSize = 0x0C, kManufacturer = 0x17, kSerial = 0x18, kPartNumber = 0x1A;
  // raw[0] is the structure type and raw[1] the length of its formatted area.
  if (raw.size() < 2 || static_cast<unsigned char>(raw[0]) != 17) return {};
  std::size_t length = static_cast<unsigned char>(raw[1]);
  // The formatted area must reach past the part-number byte, so all three string-index bytes and
  // the size word lie inside it.
  if (length <= kPartNumber || length > raw.size()) return {};
  // The size is a little-endian word over bytes 0x0C and 0x0D.
  unsigned size = static_cast<unsigned char>(raw[kSize]) |
                  (static_cast<unsigned>(static_cast<unsigned char>(raw[kSize + 1])) << 8);
  if (size == 0) return {};  // no module in this slot
  auto text = [&](std::size_t offset) {
    return smbios_string(raw, length, static_cast<unsigned char>(raw[offset]));
  };
  // The output is ordered manufacturer, part number, serial, and join_columns drops whichever is
  // missing.
  return join_columns({text(kManufacturer), text(kPartNumber), text(kSerial)});
}

// SCSI unit serial number page: a 4-byte header whose last byte is the length.
std::string vpd_serial(const std::string& page) {
  if (page.size() < 4) return {};
  std::size_t length = static_cast<unsigned char>(page[3]);
  // substr(4) is valid because the size is at least 4, and the min keeps a truncated page from
  // reaching past its end.
  return trim(page.substr(4, std::min(length, page.size() - 4)));
}

bool read_permanent_mac(const std::string& adapter, unsigned char mac[6]) {
  // The name must fit ifr_name with its terminator. An empty name, as when no physical adapter is
  // found, fails here.
  if (adapter.empty() || adapter.size() >= IFNAMSIZ) return false;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // struct ethtool_perm_addr ends in a flexible array: give it room for any address.
  alignas(ethtool_perm_addr) unsigned char storage[sizeof(ethtool_perm_addr) + 32] = {};
  auto* request = reinterpret_cast<ethtool_perm_addr*>(storage);
  request->cmd = ETHTOOL_GPERMADDR;
  // size announces 32 bytes of room. After the call it holds the address length, so only a 6-byte
  // address is accepted.
  request->size = 32;
  ifreq ifr{};
  // ifr is zero-initialised and the name is shorter than IFNAMSIZ, so ifr_name stays terminated.
  std::memcpy(ifr.ifr_name, adapter.c_str(), adapter.size());
  ifr.ifr_data = reinterpret_cast<char*>(request);
  bool ok = ioctl(fd, SIOCETHTOOL, &ifr) == 0 && request->size == 6;
  // The socket is closed on both outcomes before the result is used.
  close(fd);
  if (!ok) return false;
  const unsigned char* data = storage + sizeof(ethtool_perm_addr);
  // An all-zero address is treated as unknown.
  if (std::all_of(data, data + 6, [](unsigned char b) { return b == 0; })) return false;
  std::memcpy(mac, data, 6);
  return true;
}

void append_value(char* buffer, std::size_t limit, std::size_t& position, const std::string& value) {
  // Copies as much of value as fits below limit and advances position. Once position reaches
  // limit, later values are dropped, so the text is cut instead of overflowing.
  std::size_t room = limit > position ? limit - position : 0;
  std::size_t n = std::min(value.size(), room);
  std::memcpy(buffer + position, value.data(), n);
  position += n;
}

void append_bar(char* buffer, std::size_t limit, std::size_t& position) {
  // The bar is also dropped once the buffer is full.
  if (position < limit) buffer[position++] = '|';
}

}  // namespace

std::string query_processor(const std::string& root) {
  std::string cpuinfo = read_small_file(join_path(root, "proc/cpuinfo"));
  // Only the first processor block is read, so the value is the same on any core count.
  return join_columns({cpuinfo_field(cpuinfo, "vendor_id"), cpuinfo_field(cpuinfo, "model name"),
                       processor_signature(cpuinfo)});
}

std::string query_board(const std::string& root) {
  const std::string dir = join_path(root, "sys/class/dmi/id/");
  // board_serial is readable by root only; as another user the column stays empty.
  return join_columns({read_value(dir + "board_vendor"), read_value(dir + "board_name"),
                       read_value(dir + "board_serial")});
}

std::string query_memory(const std::string& root) {
  const std::string dir = join_path(root, "sys/firmware/dmi/entries");
  std::vector<std::pair<unsigned, std::string>> devices;
  for (const std::string& name : sorted_entries(dir)) {
    unsigned instance = 0;
    // Only entries named "17-<number>" are memory devices.
    if (name.rfind("17-", 0) != 0 || !parse_uint(name.substr(3), instance)) continue;
    devices.emplace_back(instance, name);
  }
  // Sorting by the parsed instance puts "17-10" after "17-2", which the name sort alone does not.
  std::sort(devices.begin(), devices.end());
  for (const auto& device : devices) {
    std::string value = memory_device_value(read_small_file(dir + "/" + device.second + "/raw"));
    // Empty slots and malformed structures give empty values and are skipped; the first installed
    // module decides.
    if (!value.empty()) return value;
  }
  return {};
}

std::string query_disk(const std::string& root) {
  const std::string dir = join_path(root, "sys/block");
  for (const std::string& name : sorted_entries(dir)) {
    const std::string block = dir + "/" + name;
    // Virtual block devices (loop, ram, zram, device-mapper) have no device
    // link; removable media come and go and would change the identity.
    if (!exists(block + "/device")) continue;
    // The first fixed device with a device link decides, even when both its model and serial are
    // empty.
    if (read_value(block + "/removable") == "1") continue;
    std::string model = read_value(block + "/device/model");
    std::string serial = read_value(block + "/device/serial");  // NVMe
    if (serial.empty()) serial = read_value(block + "/serial");  // virtio
    if (serial.empty()) serial = vpd_serial(read_small_file(block + "/device/vpd_pg80"));  // SCSI, ATA
    return join_columns({model, serial});
  }
  return {};
}

std::string first_physical_adapter(const std::string& root) {
  const std::string dir = join_path(root, "sys/class/net");
  for (const std::string& name : sorted_entries(dir)) {
    // Loopback, bridges, tunnels and container links have no device link.
    if (exists(dir + "/" + name + "/device")) return name;
  }
  return {};
}

bool get_first_adapter_mac(std::string& out) {
  out.clear();
  unsigned char mac[6];
  if (!read_permanent_mac(first_physical_adapter("/"), mac)) return false;
  char text[18];
  // Six hex pairs and five colons make 17 characters, plus the terminator, for text[18].
  std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                mac[3], mac[4], mac[5]);
  out = text;
  return true;
}

HardwareSources HardwareSources::system(const std::string& root) {
  HardwareSources sources;
  // Each lambda captures root by value, so the sources stay usable after the caller's string is
  // gone and on other threads.
  sources.processor = [root] { return query_processor(root); };
  sources.board = [root] { return query_board(root); };
  sources.memory = [root] { return query_memory(root); };
  sources.disk = [root] { return query_disk(root); };
  sources.adapter_mac = [](std::string& out) { return get_first_adapter_mac(out); };
  return sources;
}

std::string run_bounded(std::function<std::string()> query, int time_limit_ms) {
  // An empty function gives empty text without starting a thread.
  if (!query) return {};
  struct Answer {
    std::mutex lock;
    std::condition_variable ready;
    bool done = false;
    std::string value;
  };
  // The Answer block is shared with the thread. After a timeout the detached thread still owns it
  // and writes into it later, so nothing on the caller's stack is touched after return.
  auto answer = std::make_shared<Answer>();
  try {
    std::thread([answer, query = std::move(query)] {
      std::string value;
      try {
        value = query();
      } catch (...) {
        // An exception from the query becomes an empty value rather than ending the process
        // through the thread.
        value.clear();
      }
      {
        std::lock_guard<std::mutex> guard(answer->lock);
        answer->value = std::move(value);
        answer->done = true;
      }
      // The notify comes after the lock is released, so the woken caller can take the lock at
      // once.
      answer->ready.notify_all();
    }).detach();
  } catch (...) {
    return {};  // no thread to run it on
  }
  std::unique_lock<std::mutex> guard(answer->lock);
  // A negative limit is clamped to zero, which checks done once without waiting. The predicate
  // also guards against spurious wakeups.
  if (!answer->ready.wait_for(guard, std::chrono::milliseconds(std::max(time_limit_ms, 0)),
                              [&] { return answer->done; }))
    return {};
  // The value is copied out while the lock is still held.
  return answer->value;
}

std::size_t compose_hardware_text(char* buffer, std::size_t capacity, int time_limit_ms,
                                  const HardwareSources& sources) {
  if (!buffer || capacity == 0) return 0;
  // One byte is kept for the terminator. Capacity 1 gives limit 0, an empty text and length 0.
  const std::size_t limit = capacity - 1;
  std::size_t position = 0;
  append_bar(buffer, limit, position);
  // Each of the four slots keeps its closing bar even when its value is empty. For example, only a
  // processor "A" and no MAC gives "|A||||" with length 6.
  for (const auto* query : {&sources.processor, &sources.board, &sources.memory, &sources.disk}) {
    append_value(buffer, limit, position, run_bounded(*query, time_limit_ms));
    append_bar(buffer, limit, position);
  }
  std::string mac;
  if (sources.adapter_mac) {
    // The function is copied into the lambda because a late thread may outlive sources.
    auto read_mac = sources.adapter_mac;
    mac = run_bounded(
        [read_mac] {
          std::string text;
          return read_mac(text) ? text : std::string();
        },
        time_limit_ms);
  }
  // The MAC slot and its bar appear only when an address was read.
  if (!mac.empty()) {
    append_value(buffer, limit, position, mac);
    append_bar(buffer, limit, position);
  }
  buffer[position] = '\0';
  return position;
}

std::size_t compose_hardware_text(char* buffer, std::size_t capacity, int time_limit_ms) {
  return compose_hardware_text(buffer, capacity, time_limit_ms, HardwareSources::system());
}

std::string get_device_id(const HardwareSources& sources, int time_limit_ms) {
  // The vector is larger than the capacity passed, so the terminator always lies inside it.
  std::vector<char> text(kHardwareTextCapacity + 10, '\0');
  std::size_t length = compose_hardware_text(text.data(), kHardwareTextCapacity, time_limit_ms, sources);
  // A zero length, only possible when nothing could be written, gives an empty identity.
  if (length == 0) return {};
  // The digest holds 32 hex characters plus the terminator.
  char digest[33] = {};
  if (!md5_buffer_hex(digest, text.data(), length)) return {};
  return string_helper::to_upper(digest);
}

// Uses the real root and the default per-query time limit.
std::string get_device_id() { return get_device_id(HardwareSources::system(), kQueryTimeLimitMs); }

}  // namespace kx_common::other_helper
