#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"
#include "support/temp_dir.h"

namespace {

std::string hex_of(const unsigned char* digest) {
  char out[32];
  kx_common::string_helper::to_hex(out, sizeof(out), digest, 16);
  return std::string(out, sizeof(out));
}

std::string xmd5_hex(const std::string& data) {
  kx_common::XMD5 md5;
  md5.Init();
  md5.Update(data.data(), data.size());
  md5.Final();
  return hex_of(md5.GetDigest());
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

std::string wide_to_narrow(const std::wstring& w) { return kx_common::string_helper::wide_to_utf8(w); }

}  // namespace

TEST(Md5, RfcTestSuiteInEveryForm) {
  struct Case { const char* text; const char* digest; };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  test_support::TempDir dir("md5");
  for (const auto& c : cases) {
    EXPECT_EQ(kx_common::md5_string_hex(c.text), c.digest);
    EXPECT_EQ(xmd5_hex(c.text), c.digest);
    unsigned char raw[16];
    kx_common::md5_digest(c.text, std::strlen(c.text), raw);
    EXPECT_EQ(hex_of(raw), c.digest);
    if (*c.text) {
      char out[33] = {};
      ASSERT_TRUE(kx_common::md5_buffer_hex(out, c.text, std::strlen(c.text)));
      EXPECT_EQ(std::string(out), c.digest);
    }
    auto file = dir.write("f.bin", c.text);
    EXPECT_EQ(wide_to_narrow(kx_common::file_md5_hex(file.wstring())), c.digest);
    EXPECT_EQ(wide_to_narrow(kx_common::file_md5_hex_limited(file.wstring(), 1u << 20)),
              kx_common::string_helper::to_lower(c.digest));
  }
}

TEST(Md5, MessagesThatEndAtAndAroundBlockBoundaries) {
  // The tail (0x80, zeros, 64-bit bit count) needs a second block once a
  // message leaves fewer than 9 bytes in its last block: lengths 55, 56, 63,
  // 64, 65 and 119/120 are where that changes.
  const std::string data = random_bytes(1024 + 200, 7);
  for (std::size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1023u, 1024u, 1025u}) {
    const std::string part = data.substr(0, n);
    unsigned char raw[16];
    kx_common::md5_digest(part.data(), part.size(), raw);
    EXPECT_EQ(xmd5_hex(part), hex_of(raw)) << n;
  }
  // A known digest of a block-sized input: 64 "a"s.
  EXPECT_EQ(kx_common::md5_string_hex(std::string(64, 'a')), "014842D480B571495A4A0363793F7367");
}

TEST(Md5, PiecewiseUpdateEqualsOneUpdate) {
  const std::string data = random_bytes(65, 11);
  kx_common::XMD5 pieces;
  pieces.Init();
  pieces.Update(data.data(), 1);
  pieces.Update(data.data() + 1, 63);
  pieces.Update(data.data() + 64, 1);
  pieces.Final();
  EXPECT_EQ(hex_of(pieces.GetDigest()), xmd5_hex(data));
  // The digest area is followed by zero bytes.
  for (int i = 16; i < 20; ++i) EXPECT_EQ(pieces.GetDigest()[i], 0);
  // Init starts over.
  pieces.Init();
  pieces.Update("abc", 3);
  pieces.Final();
  EXPECT_EQ(hex_of(pieces.GetDigest()), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(Md5, BufferFormRefusesNullAndEmptyInputWithoutWriting) {
  char out[32];
  std::memset(out, '#', sizeof(out));
  EXPECT_FALSE(kx_common::md5_buffer_hex(nullptr, "abc", 3));
  EXPECT_FALSE(kx_common::md5_buffer_hex(out, nullptr, 3));
  EXPECT_FALSE(kx_common::md5_buffer_hex(out, "abc", 0));
  EXPECT_EQ(std::string(out, 32), std::string(32, '#'));
  EXPECT_EQ(kx_common::md5_string_hex(static_cast<const char*>(nullptr)), "");
}

TEST(Md5File, WholeFileDigestsAcrossReadSizes) {
  test_support::TempDir dir("md5");
  // Sizes around the 1 KiB pieces of the original reader and our larger reads.
  for (std::size_t n : {1024u, 1025u, 256u * 1024u, 256u * 1024u + 1u, 600u * 1024u + 17u}) {
    const std::string data = random_bytes(n, static_cast<unsigned>(n));
    auto file = dir.write("data.bin", data);
    unsigned char raw[16];
    kx_common::md5_digest(data.data(), data.size(), raw);
    EXPECT_EQ(wide_to_narrow(kx_common::file_md5_hex(file.wstring())), hex_of(raw)) << n;
  }
}

TEST(Md5File, EmptyMissingAndDirectoryPaths) {
  test_support::TempDir dir("md5");
  auto empty = dir.write("empty.bin", "");
  EXPECT_EQ(kx_common::file_md5_hex(empty.wstring()), L"D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(kx_common::file_md5_hex(dir.wide("missing.bin")), L"");
  // A directory has no bytes; it must not pass for an empty file.
  EXPECT_EQ(kx_common::file_md5_hex(dir.wide()), L"");
  EXPECT_EQ(kx_common::file_md5_hex_limited(dir.wide(), 10), L"");
  EXPECT_EQ(kx_common::file_md5_hex(L""), L"");
}

TEST(Md5File, LimitedDigestsTheFirstBytesInLowerCase) {
  test_support::TempDir dir("md5 dir 目录");
  auto file = dir.write("abcdef.txt", "abcdef");
  struct Case { std::uint64_t limit; const wchar_t* digest; };
  const Case cases[] = {
      {3, L"900150983cd24fb0d6963f7d28e17f72"},   // "abc"
      {6, L"e80b5017098950fc58aad83c8c14978e"},   // the whole file
      {1000, L"e80b5017098950fc58aad83c8c14978e"},
      {0, L"d41d8cd98f00b204e9800998ecf8427e"},
  };
  // The directory's name is not ASCII; the narrow path must open the same file.
  const std::wstring path = kx_common::string_helper::ansi_to_wide(file.string());
  for (const auto& c : cases)
    EXPECT_EQ(kx_common::file_md5_hex_limited(path, c.limit), c.digest) << c.limit;
  EXPECT_EQ(kx_common::file_md5_hex(path), L"E80B5017098950FC58AAD83C8C14978E");
  EXPECT_EQ(kx_common::file_md5_hex_limited(path + L".missing", 3), L"");
  EXPECT_EQ(kx_common::file_md5_hex_limited(L"a/b", 3), L"");  // three characters or fewer
}
