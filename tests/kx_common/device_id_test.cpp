#include "kx_common/other/device_id.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "kx_common/other/md5.h"
#include "support/temp_dir.h"

namespace oh = kx_common::other_helper;

namespace {

oh::HardwareSources fixed_sources(std::string cpu, std::string board, std::string memory,
                                  std::string disk, std::string mac) {
  oh::HardwareSources s;
  s.processor = [cpu] { return cpu; };
  s.board = [board] { return board; };
  s.memory = [memory] { return memory; };
  s.disk = [disk] { return disk; };
  s.adapter_mac = [mac](std::string& out) {
    out = mac;
    return !mac.empty();
  };
  return s;
}

std::string compose(const oh::HardwareSources& sources, std::size_t capacity = 40950,
                    int limit_ms = 1000) {
  std::string buffer(capacity + 1, 'x');
  std::size_t n = oh::compose_hardware_text(buffer.data(), capacity, limit_ms, sources);
  EXPECT_EQ(buffer[n], '\0');
  return buffer.substr(0, n);
}

// An SMBIOS type-17 structure: formatted area of 0x22 bytes, then its strings.
std::string memory_device(unsigned size_mb, const std::vector<std::string>& strings,
                          unsigned char manufacturer, unsigned char serial, unsigned char part) {
  std::string raw(0x22, '\0');
  raw[0] = 17;
  raw[1] = 0x22;
  raw[0x0C] = static_cast<char>(size_mb & 0xFF);
  raw[0x0D] = static_cast<char>(size_mb >> 8);
  raw[0x17] = static_cast<char>(manufacturer);
  raw[0x18] = static_cast<char>(serial);
  raw[0x1A] = static_cast<char>(part);
  for (const auto& s : strings) raw += s + std::string(1, '\0');
  raw += std::string(1, '\0');
  return raw;
}

}  // namespace

TEST(DeviceIdentity, EveryEmptySourceGivesFiveBarsAndTheirDigest) {
  oh::HardwareSources empty = fixed_sources("", "", "", "", "");
  EXPECT_EQ(compose(empty), "|||||");
  // No source functions at all behaves the same.
  EXPECT_EQ(compose(oh::HardwareSources{}), "|||||");
  EXPECT_EQ(oh::get_device_id(empty, 100), kx_common::md5_string_hex("|||||"));
}

TEST(DeviceIdentity, TextKeepsTheBarSeparatedOrder) {
  EXPECT_EQ(compose(fixed_sources("GenuineIntel Core i7 000906EA", "ASUS Z390", "", "WDC 123",
                                  "00:1A:2B:3C:4D:5E")),
            "|GenuineIntel Core i7 000906EA|ASUS Z390||WDC 123|00:1A:2B:3C:4D:5E|");
  // Without a MAC address the text ends after the disk's bar.
  EXPECT_EQ(compose(fixed_sources("c", "b", "m", "d", "")), "|c|b|m|d|");
}

TEST(DeviceIdentity, ValuesAreCutToTheBufferAndNullBuffersGiveNothing) {
  // Capacity 8 leaves room for 7 characters: the bar and six of the value.
  EXPECT_EQ(compose(fixed_sources("abcdefghij", "b", "m", "d", "00:11:22:33:44:55"), 8), "|abcdef");
  EXPECT_EQ(compose(fixed_sources("abc", "de", "", "", ""), 8), "|abc|de");
  oh::HardwareSources any = fixed_sources("a", "b", "c", "d", "");
  EXPECT_EQ(oh::compose_hardware_text(nullptr, 100, 100, any), 0u);
  char one[1] = {'x'};
  EXPECT_EQ(oh::compose_hardware_text(one, 0, 100, any), 0u);
  EXPECT_EQ(one[0], 'x');
  EXPECT_EQ(oh::compose_hardware_text(one, 1, 100, any), 0u);
  EXPECT_EQ(one[0], '\0');
}

TEST(DeviceIdentity, SlowQueryGivesAnEmptyValueWithoutHoldingUpTheOthers) {
  // The disk query blocks until the test releases it (at most 10 s, so the
  // test ends even if the bound were broken: its value would then show up).
  struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  oh::HardwareSources s = fixed_sources("c", "b", "m", "", "AA:BB:CC:DD:EE:FF");
  s.disk = [gate] {
    std::unique_lock<std::mutex> l(gate->lock);
    gate->cv.wait_for(l, std::chrono::seconds(10), [&] { return gate->open; });
    return std::string("late disk");
  };
  EXPECT_EQ(compose(s, 40950, 50), "|c|b|m||AA:BB:CC:DD:EE:FF|");
  {
    std::lock_guard<std::mutex> l(gate->lock);
    gate->open = true;
  }
  gate->cv.notify_all();
  // A query that throws is an empty value as well.
  s.disk = []() -> std::string { throw std::runtime_error("broken source"); };
  EXPECT_EQ(compose(s), "|c|b|m||AA:BB:CC:DD:EE:FF|");
}

TEST(DeviceIdentity, LinuxSourcesReadTheFirstDeviceOfEachKind) {
  test_support::TempDir root("devid");
  // Two processors: only the first block counts. Family 6, model 158,
  // stepping 10 is the signature 0x000906EA (extended model 9, model E).
  root.write("proc/cpuinfo",
             "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 158\n"
             "model name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\nstepping\t: 10\n\n"
             "processor\t: 1\nvendor_id\t: OtherVendor\ncpu family\t: 6\n");
  root.write("sys/class/dmi/id/board_vendor", "ASUSTeK COMPUTER INC.\n");
  root.write("sys/class/dmi/id/board_name", "PRIME Z390-A\n");
  root.write("sys/class/dmi/id/board_serial", "190436739600123  \n");
  // Slot 0 empty, slot 1 the first installed module, slot 2 a second module.
  root.write("sys/firmware/dmi/entries/17-0/raw", memory_device(0, {"NO DIMM"}, 1, 1, 1));
  root.write("sys/firmware/dmi/entries/17-1/raw",
             memory_device(8192, {"Kingston", "0A1B2C3D", "KHX2666C16/8G      "}, 1, 2, 3));
  root.write("sys/firmware/dmi/entries/17-2/raw",
             memory_device(8192, {"Samsung", "FFFF", "M378"}, 1, 2, 3));
  root.write("sys/firmware/dmi/entries/17-10/raw",
             memory_device(8192, {"Late", "1", "2"}, 1, 2, 3));
  root.write("sys/firmware/dmi/entries/16-0/raw", std::string("\x10\x04\0\0\0\0", 6));
  // A loop device (no device link), a removable stick, then the system disk.
  std::filesystem::create_directories(root.path() / "sys/block/loop0");
  root.write("sys/block/sda/removable", "1\n");
  root.write("sys/block/sda/device/model", "USB Stick\n");
  root.write("sys/block/sdb/removable", "0\n");
  root.write("sys/block/sdb/device/model", "Samsung SSD 860 EVO 500GB\n");
  root.write("sys/block/sdb/device/vpd_pg80", std::string("\0\x80\0\x0fS3Z2NB0K123456A", 19));
  // Loopback first in name order, but only the adapter with a device counts.
  std::filesystem::create_directories(root.path() / "sys/class/net/br0");
  std::filesystem::create_directories(root.path() / "sys/class/net/enp3s0/device");
  std::filesystem::create_directories(root.path() / "sys/class/net/lo");

  const std::string r = root.path().string();
  EXPECT_EQ(oh::query_processor(r), "GenuineIntel Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz 000906EA");
  EXPECT_EQ(oh::query_board(r), "ASUSTeK COMPUTER INC. PRIME Z390-A 190436739600123");
  EXPECT_EQ(oh::query_memory(r), "Kingston KHX2666C16/8G 0A1B2C3D");
  EXPECT_EQ(oh::query_disk(r), "Samsung SSD 860 EVO 500GB S3Z2NB0K123456A");
  EXPECT_EQ(oh::first_physical_adapter(r), "enp3s0");

  oh::HardwareSources s = oh::HardwareSources::system(r);
  s.adapter_mac = nullptr;
  EXPECT_EQ(compose(s),
            "|GenuineIntel Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz 000906EA|"
            "ASUSTeK COMPUTER INC. PRIME Z390-A 190436739600123|Kingston KHX2666C16/8G 0A1B2C3D|"
            "Samsung SSD 860 EVO 500GB S3Z2NB0K123456A|");
}

TEST(DeviceIdentity, MissingOrMalformedSourcesGiveEmptyValues) {
  test_support::TempDir root("devid");
  const std::string r = root.path().string();
  EXPECT_EQ(oh::query_processor(r), "");
  EXPECT_EQ(oh::query_board(r), "");
  EXPECT_EQ(oh::query_memory(r), "");
  EXPECT_EQ(oh::query_disk(r), "");
  EXPECT_EQ(oh::first_physical_adapter(r), "");
  // Truncated structures, string indexes past the strings, a wrong type.
  root.write("sys/firmware/dmi/entries/17-0/raw", std::string("\x11\x22\0", 3));
  root.write("sys/firmware/dmi/entries/17-1/raw", memory_device(4096, {"Only"}, 5, 6, 7));
  std::string wrong_type = memory_device(4096, {"A", "B", "C"}, 1, 2, 3);
  wrong_type[0] = 16;
  root.write("sys/firmware/dmi/entries/17-2/raw", wrong_type);
  EXPECT_EQ(oh::query_memory(r), "");
  // A processor without family numbers still gives its names.
  root.write("proc/cpuinfo", "processor : 0\nvendor_id : X\nmodel name : Y\n");
  EXPECT_EQ(oh::query_processor(r), "X Y");
}

TEST(DeviceIdentity, IdentityOfThisMachineIsStable) {
  std::string first = kx_common::other_helper::get_device_id();
  ASSERT_EQ(first.size(), 32u);
  for (char c : first) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'));
  EXPECT_EQ(kx_common::other_helper::get_device_id(), first);
  std::string mac;
  if (oh::get_first_adapter_mac(mac)) {
    ASSERT_EQ(mac.size(), 17u);
    EXPECT_EQ(mac[2], ':');
  } else {
    EXPECT_EQ(mac, "");
  }
}
