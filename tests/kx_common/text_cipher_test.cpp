/*
 * Checks that the hex text cipher round-trips binary text with zero bytes, and that the MD5 helper
 * gives upper-case hex for two known inputs.
 */
#include <gtest/gtest.h>

#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"

namespace sh = kx_common::string_helper;

TEST(TextCipher, EncryptDecryptRoundTripKeepsZeroBytes) {
  const std::string text("a\0b\0\xFF" "end", 8);
  const std::string key = "583016";
  std::string hex = sh::encrypt_to_hex(text, key);
  // The hex is two upper-case characters per byte, and the zero bytes and 0xFF survive the round
  // trip.
  ASSERT_EQ(hex.size(), 2 * text.size());
  for (char c : hex) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'));
  EXPECT_EQ(sh::decrypt_from_hex(hex, key), text);
  EXPECT_EQ(sh::encrypt_to_hex(std::string(), key), "");
  EXPECT_EQ(sh::decrypt_from_hex(std::string(), key), "");
}

TEST(Md5, KnownVectors) {
  EXPECT_EQ(kx_common::md5_string_hex(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(kx_common::md5_string_hex("abc"), "900150983CD24FB0D6963F7D28E17F72");
}
