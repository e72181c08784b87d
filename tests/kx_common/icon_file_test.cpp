/*
 * Tests the icon decoder on icon files built byte by byte in memory, so each expected pixel can be
 * traced to the bytes the test wrote. icon_file lays out the header and directory around entries
 * that are already encoded. png_image_bytes encodes PNG entries through libpng's simplified API,
 * and bitmap writes bitmap entries with header, palette, colour rows and mask rows. Decoded images
 * come back as IconImage values whose pixels are 0xAARRGGBB, top row first. Damaged entries are
 * dropped while intact ones remain, and pick_icon_image chooses among images read back from a real
 * file.
 */
#include "kx_common/skin_manager/icon_file.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "support/temp_dir.h"

namespace ih = kx_common::icon_helper;

namespace {

// Appends v as two little-endian bytes, the byte order of every header field written here.
void put16(std::string& b, std::uint32_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, so put32(b, 22) appends 16 00 00 00.
void put32(std::string& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// An icon file from already encoded images.
std::string icon_file(const std::vector<std::string>& images) {
  std::string out;
  // Header: a reserved zero, type 1, then the entry count.
  put16(out, 0);
  put16(out, 1);
  put16(out, static_cast<std::uint32_t>(images.size()));
  // Image data starts after the 6-byte header and one 16-byte directory entry per image; with two
  // images the first one lies at 38.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const std::string& image : images) {
    out += std::string(4, '\0');  // width, height, colours, reserved: the reader uses the image's own
    // Planes and bit count, then the entry's byte size and its data offset; the offset field sits
    // 12 bytes into the entry, which DamagedImagesAreLeftOut relies on.
    put16(out, 1);
    put16(out, 32);
    put32(out, static_cast<std::uint32_t>(image.size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(image.size());
  }
  // Images follow the directory back to back, in directory order, matching the running offsets
  // written above.
  for (const std::string& image : images) out += image;
  return out;
}

std::string png_image_bytes(int w, int h, const std::vector<std::uint32_t>& argb) {
  // libpng's simplified API expects a zeroed png_image with PNG_IMAGE_VERSION set before a write.
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  // On a little-endian host a 0xAARRGGBB value lies in memory as B, G, R, A, so argb can be handed
  // over unchanged.
  image.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  // The first call, with a null buffer, only reports the needed size; the second writes into a
  // buffer of that size and sets size to the bytes actually used.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, argb.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, argb.data(), 0, nullptr));
  out.resize(size);
  return out;
}

// A bitmap entry: header, palette, colour rows given top row first (each row
// already packed for `bits` and padded to 4 bytes), mask rows likewise.
std::string bitmap(int w, int h, int bits, const std::vector<std::uint32_t>& palette,
                   const std::vector<std::string>& rows, const std::vector<std::string>& mask_rows) {
  std::string out;
  // A 40-byte info header: width, height doubled because colour and mask rows are counted
  // together, planes, bit count, then compression (at offset 16), image size and resolutions left
  // zero, then the number of colours used.
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(w));
  put32(out, static_cast<std::uint32_t>(2 * h));
  put16(out, 1);
  put16(out, static_cast<std::uint32_t>(bits));
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(palette.size()));
  put32(out, 0);
  // Each palette entry takes four bytes with the top byte cleared; 0xFF0000 lands as 00 00 FF 00,
  // which a reader takes as red.
  for (std::uint32_t c : palette) put32(out, c & 0xFFFFFF);
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) out += *it;  // bottom-up
  // Mask rows are reversed the same way and follow straight after the colour rows.
  for (auto it = mask_rows.rbegin(); it != mask_rows.rend(); ++it) out += *it;
  return out;
}

// Turns small ints into raw bytes, so rows can hold zeros and values above 0x7F.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

}  // namespace

TEST(IconFile, DecodesPngAndBitmapEntries) {
  const std::vector<std::uint32_t> png_pixels = {0xFFFF0000, 0x8000FF00, 0x00000000, 0xFF0000FF};
  // 32-bit: 2x2 with its own alpha (the mask is ignored then).
  std::string bgra32 = bitmap(2, 2, 32, {},
                              {bytes({0x01, 0x02, 0x03, 0xFF, 0x04, 0x05, 0x06, 0x80}),
                               bytes({0x07, 0x08, 0x09, 0x00, 0x0A, 0x0B, 0x0C, 0x40})},
                              {bytes({0xC0, 0, 0, 0}), bytes({0xC0, 0, 0, 0})});
  // 24-bit: 2x1, the mask makes the second pixel transparent. Rows pad to 4 bytes.
  std::string bgr24 = bitmap(2, 1, 24, {}, {bytes({0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0, 0})},
                             {bytes({0x40, 0, 0, 0})});
  // 4-bit palette: 3x1 with indexes 1, 2, 0; the first pixel masked out.
  std::string pal4 = bitmap(3, 1, 4, {0x000000, 0xFF0000, 0x00FF00}, {bytes({0x12, 0x00, 0, 0})},
                            {bytes({0x80, 0, 0, 0})});
  // 1-bit: 9x1 (two bytes of pixels): black and white by turns, the ninth white.
  std::string mono = bitmap(9, 1, 1, {0x000000, 0xFFFFFF}, {bytes({0x55, 0x80, 0, 0})},
                            {bytes({0, 0, 0, 0})});
  // Entries keep their directory order: one PNG, then the 32-, 24-, 4- and 1-bit bitmaps.
  std::vector<ih::IconImage> images =
      ih::decode_icon(icon_file({png_image_bytes(2, 2, png_pixels), bgra32, bgr24, pal4, mono}));
  ASSERT_EQ(images.size(), 5u);

  EXPECT_EQ(images[0].width, 2);
  // The PNG pixels come back exactly, partly and fully transparent ones included.
  EXPECT_EQ(images[0].pixels, png_pixels);

  // Top row first: the rows were stored bottom-up.
  EXPECT_EQ(images[1].pixels,
            (std::vector<std::uint32_t>{0xFF030201, 0x80060504, 0x00090807, 0x400C0B0A}));
  // Mask bit 0x40 belongs to the second pixel (the high bit is the first), so bytes 10 20 30
  // become opaque 0xFF302010 and the masked pixel all zeros.
  EXPECT_EQ(images[2].pixels, (std::vector<std::uint32_t>{0xFF302010, 0x00000000}));
  // 0x12 holds indexes 1 and 2 in its high and low nibble and 0x00 gives index 0; mask 0x80 clears
  // the first pixel, the others become opaque palette colours.
  EXPECT_EQ(images[3].pixels, (std::vector<std::uint32_t>{0x00000000, 0xFF00FF00, 0xFF000000}));
  ASSERT_EQ(images[4].pixels.size(), 9u);
  // 0x55 is 01010101, so even pixels take palette black and odd ones white; 0x80 sets the ninth
  // pixel's bit, making it white too.
  for (std::size_t x = 0; x < 9; ++x)
    EXPECT_EQ(images[4].pixels[x], (x % 2 || x == 8) ? 0xFFFFFFFFu : 0xFF000000u) << x;
}

TEST(IconFile, DamagedImagesAreLeftOut) {
  const std::string good = png_image_bytes(1, 1, {0xFF112233});
  std::string cut_png = good.substr(0, good.size() / 2);
  std::string huge = bitmap(1, 1, 24, {}, {bytes({1, 2, 3, 0})}, {bytes({0, 0, 0, 0})});
  // Bytes 4 and 5 are the low half of the width field, so 00 40 makes the width 0x4000.
  huge[4] = 0;
  huge[5] = 0x40;  // width 16384
  // An 8-bit entry whose only pixel uses index 7 while the palette holds one colour.
  std::string bad_index = bitmap(1, 1, 8, {0x123456}, {bytes({7, 0, 0, 0})}, {bytes({0, 0, 0, 0})});
  // A 4x4 32-bit entry needs 64 bytes of colour rows but gets 4, and no mask.
  std::string short_rows = bitmap(4, 4, 32, {}, {bytes({1, 2, 3, 4})}, {});
  std::string rle = bitmap(1, 1, 24, {}, {bytes({1, 2, 3, 0})}, {bytes({0, 0, 0, 0})});
  // Byte 16 is the compression field; 1 replaces the uncompressed value 0.
  rle[16] = 1;
  std::vector<ih::IconImage> images =
      ih::decode_icon(icon_file({cut_png, huge, bad_index, short_rows, rle, good}));
  // Only the last, intact entry survives; the five broken entries before it do not stop decoding.
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].pixels, std::vector<std::uint32_t>{0xFF112233});

  // An entry pointing past the end of the file.
  std::string past_end = icon_file({good});
  // Byte 18 is the low byte of the first entry's data offset (6 header bytes plus 12 into the
  // entry); 0xF0 moves the offset from 22 to 240.
  past_end[6 + 12] = static_cast<char>(0xF0);
  EXPECT_TRUE(ih::decode_icon(past_end).empty());
  // None of these yields images: an empty input, a header of type 2 with one entry, a bare PNG
  // with no icon header, and a type 1 header claiming five entries with no directory after it.
  for (const std::string& not_icon : {std::string(), std::string("\0\0\2\0\1\0", 6), good,
                                      std::string("\0\0\1\0\5\0", 6)})
    EXPECT_TRUE(ih::decode_icon(not_icon).empty());
}

TEST(IconFile, ReadsTheFileAndPicksASize) {
  test_support::TempDir dir("icon");
  std::vector<std::uint32_t> p16(16 * 16, 0xFF000001), p48(48 * 48, 0xFF000002), p32(32 * 32, 0xFF000003);
  dir.write("res/logo.ico", icon_file({png_image_bytes(16, 16, p16), png_image_bytes(48, 48, p48),
                                       png_image_bytes(32, 32, p32)}));
  // The file name goes in as a wide string, and all three entries come back.
  std::vector<ih::IconImage> images = ih::read_icon_file(dir.wide("res/logo.ico"));
  ASSERT_EQ(images.size(), 3u);
  // An exact size wins, otherwise the smallest larger image (20 gives 32, 8 gives 16), and with
  // none large enough the largest (64 gives 48); the file stores the sizes out of order, so file
  // order does not decide.
  EXPECT_EQ(ih::pick_icon_image(images, 32)->width, 32);
  EXPECT_EQ(ih::pick_icon_image(images, 20)->width, 32);
  EXPECT_EQ(ih::pick_icon_image(images, 8)->width, 16);
  EXPECT_EQ(ih::pick_icon_image(images, 64)->width, 48);
  // An empty list gives a null pointer, and a missing file an empty list.
  EXPECT_EQ(ih::pick_icon_image({}, 32), nullptr);
  EXPECT_TRUE(ih::read_icon_file(dir.wide("res/missing.ico")).empty());
}
