/*
 * Decodes Windows icon files into top-down 0xAARRGGBB pixel arrays. decode_icon checks the
 * directory header, cuts out each entry's bytes and sends them to decode_png or decode_bitmap,
 * chosen by the PNG signature. Images that decode are kept in file order and the rest are skipped.
 * decode_png uses libpng's simplified memory reader, while decode_bitmap walks the header,
 * palette, colour rows and mask by hand. read_icon_file reads at most kMaxFileBytes from disk
 * before decoding, and pick_icon_image chooses among the results by size.
 */
#include "kx_common/skin_manager/icon_file.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "kx_common/log/logger.h"
#include "kx_common/other/string_helper.h"

namespace kx_common::icon_helper {
namespace {

// Icons are at most 256 pixels wide; PNG entries may be larger, but no window
// icon needs more than this, and it bounds what a damaged file can allocate.
constexpr std::uint32_t kMaxSide = 1024;
// 16 MiB. read_icon_file reads one byte past this to tell whether a file is larger.
constexpr std::size_t kMaxFileBytes = 16u << 20;

// Little-endian: the bytes 0x34 0x12 give 0x1234. Callers must have checked that both bytes exist.
std::uint32_t u16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8);
}
// The low half comes first: the bytes 10 00 00 00 give 16.
std::uint32_t u32(const std::string& b, std::size_t at) { return u16(b, at) | (u16(b, at + 2) << 16); }

bool decode_png(const std::string& data, IconImage& out) {
  png_image image;
  // libpng's simplified API needs the structure zeroed before the version is set.
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return false;
  // Checked before allocating, so the buffer below is at most 1024 × 1024 words (4 MiB).
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_BGRA;  // as a little-endian word: 0xAARRGGBB
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(image.width) * image.height);
  // A stride of 0 lets libpng use width pixels per row, matching the buffer's width × height words
  // exactly.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels = std::move(pixels);
  return true;
}

// A device-independent bitmap as icons store it: the header, a palette for
// 8 bits or fewer, the colour rows bottom-up, then the 1-bit transparency
// mask (bottom-up too). The header's height counts both halves.
bool decode_bitmap(const std::string& data, IconImage& out) {
  // 40 bytes is the smallest header this accepts, so every field read below lies inside the data.
  if (data.size() < 40) return false;
  const std::uint32_t header_size = u32(data, 0);
  const std::int32_t width = static_cast<std::int32_t>(u32(data, 4));
  // For example, a 32 × 32 icon stores 64 here.
  const std::int32_t double_height = static_cast<std::int32_t>(u32(data, 8));
  const std::uint32_t bits = u16(data, 14);
  const std::uint32_t compression = u32(data, 16);
  std::uint32_t colours_used = u32(data, 32);
  if (header_size < 40 || header_size > data.size()) return false;
  // Negative heights, meaning top-down bitmaps, are rejected by the <= 1 test. An odd height
  // rounds down: 65 gives 32 rows.
  if (width <= 0 || double_height <= 1 || static_cast<std::uint32_t>(width) > kMaxSide ||
      static_cast<std::uint32_t>(double_height / 2) > kMaxSide)
    return false;
  if (compression != 0) return false;  // only uncompressed colour rows
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(double_height / 2);

  std::size_t palette_entries = 0;
  if (bits <= 8) {
    // 0 means a full palette, so 8 bits give 256 entries. A count above 2^bits is refused. For 24
    // and 32 bits there is no palette, whatever colours_used says.
    palette_entries = colours_used ? colours_used : (1u << bits);
    if (palette_entries > (1u << bits)) return false;
  }
  // The palette starts right after the header, whose size may be larger than 40.
  const std::size_t palette_at = header_size;
  const std::size_t rows_at = palette_at + palette_entries * 4;
  // Rows are padded to 4 bytes. Width 10 at 4 bits is 40 bits, which gives (40+31)/32 = 2 words,
  // or 8 bytes.
  const std::size_t stride = ((w * bits + 31) / 32) * 4;
  const std::size_t mask_at = rows_at + stride * h;
  // The mask is one bit per pixel, also padded to 4 bytes: width 48 gives 2 words, or 8 bytes.
  const std::size_t mask_stride = ((w + 31) / 32) * 4;
  // The colour rows must be complete. A truncated mask only clears has_mask.
  if (mask_at > data.size()) return false;
  const bool has_mask = mask_at + mask_stride * h <= data.size();

  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(data[at]); };
  std::vector<std::uint32_t> pixels(w * h);
  bool any_alpha = false;
  for (std::size_t y = 0; y < h; ++y) {
    // Stored bottom-up: output row y comes from stored row h-1-y.
    const std::size_t row = rows_at + (h - 1 - y) * stride;
    for (std::size_t x = 0; x < w; ++x) {
      std::uint32_t b, g, r, a = 0xFF;
      if (bits == 32 || bits == 24) {
        const std::size_t at = row + x * (bits / 8);
        b = byte(at), g = byte(at + 1), r = byte(at + 2);
        if (bits == 32) {
          a = byte(at + 3);
          // 32-bit data whose alpha bytes are all zero counts as having no alpha.
          any_alpha = any_alpha || a != 0;
        }
      } else {
        const std::size_t bit = x * bits;
        // Indices are packed from the high bits. At 4 bits, x=0 shifts by 4 (high nibble) and x=1
        // by 0 (low nibble).
        const unsigned shift = static_cast<unsigned>(8 - bits - bit % 8);
        const std::size_t index = (byte(row + bit / 8) >> shift) & ((1u << bits) - 1);
        // An index past the palette rejects the whole image, not just the pixel.
        if (index >= palette_entries) return false;
        const std::size_t at = palette_at + index * 4;
        b = byte(at), g = byte(at + 1), r = byte(at + 2);
      }
      pixels[y * w + x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  // The mask decides transparency unless 32-bit colours carry their own alpha.
  if (has_mask && !(bits == 32 && any_alpha)) {
    for (std::size_t y = 0; y < h; ++y) {
      const std::size_t row = mask_at + (h - 1 - y) * mask_stride;
      for (std::size_t x = 0; x < w; ++x) {
        // Bit 1 means transparent, with the leftmost pixel in the high bit. A transparent pixel
        // becomes 0; any other keeps its colour with alpha forced to 0xFF.
        const bool transparent = (byte(row + x / 8) >> (7 - x % 8)) & 1;
        std::uint32_t& p = pixels[y * w + x];
        p = transparent ? 0 : (p | 0xFF000000u);
      }
    }
  } else if (bits == 32 && !any_alpha) {
    for (std::uint32_t& p : pixels) p |= 0xFF000000u;
  }
  out.width = width;
  out.height = static_cast<int>(h);
  out.pixels = std::move(pixels);
  return true;
}

}  // namespace

std::vector<IconImage> decode_icon(const std::string& bytes) {
  std::vector<IconImage> images;
  // The directory: reserved 0, type 1 (icon), the number of images.
  if (bytes.size() < 6 || u16(bytes, 0) != 0 || u16(bytes, 2) != 1) return images;
  const std::size_t count = u16(bytes, 4);
  // Each directory entry is 16 bytes, so 3 images need at least 54 bytes.
  if (bytes.size() < 6 + count * 16) return images;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + i * 16;
    // Read as 64-bit so that offset + size cannot wrap, for example 0xFFFFFFFF + 2.
    const std::uint64_t size = u32(bytes, entry + 8);
    const std::uint64_t offset = u32(bytes, entry + 12);
    // An entry that is empty or out of range is skipped, and the following ones are still tried.
    if (size == 0 || offset + size > bytes.size()) continue;
    const std::string data = bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
    IconImage image;
    // The 8-byte PNG signature. Anything else is treated as a bitmap.
    const bool is_png = data.size() >= 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
    if (is_png ? decode_png(data, image) : decode_bitmap(data, image)) images.push_back(std::move(image));
  }
  return images;
}

std::vector<IconImage> read_icon_file(const std::wstring& path) {
  std::ifstream in(string_helper::wide_to_ansi(path), std::ios::binary);
  if (!in) return {};
  // One byte more than the limit: if that byte is filled, the file is too large.
  std::string bytes(kMaxFileBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // gcount shrinks the buffer to what was actually read, so short files are fine.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kMaxFileBytes) {
    LOG_ERROR("icon [%s] is larger than %zu bytes", string_helper::wide_to_ansi(path).c_str(), kMaxFileBytes);
    return {};
  }
  std::vector<IconImage> images = decode_icon(bytes);
  if (images.empty()) LOG_ERROR("icon [%s] holds no readable image", string_helper::wide_to_ansi(path).c_str());
  return images;
}

const IconImage* pick_icon_image(const std::vector<IconImage>& images, int size) {
  const IconImage* best = nullptr;
  for (const IconImage& image : images) {
    const int side = std::max(image.width, image.height);
    // The first image starts as the best.
    if (!best) {
      best = &image;
      continue;
    }
    const int best_side = std::max(best->width, best->height);
    const bool fits = side >= size, best_fits = best_side >= size;
    // A fitting image beats a non-fitting one, and a smaller fitting one beats a larger. Among
    // non-fitting images the larger wins. With sides 16, 32 and 48, a request of 24 gives 32 and a
    // request of 64 gives 48. An equal side keeps the earlier image.
    if ((fits && (!best_fits || side < best_side)) || (!fits && !best_fits && side > best_side)) best = &image;
  }
  return best;
}

}  // namespace kx_common::icon_helper
