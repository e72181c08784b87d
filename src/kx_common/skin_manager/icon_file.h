#pragma once
// Reading Windows icon files (".ico", such as the skin's "res/logo.ico") into
// plain pixels for the window icon. Each image of the file is decoded, both
// PNG-compressed entries and bitmap entries (32-bit with alpha; 24, 8, 4 and
// 1 bit with the transparency mask). A damaged image is left out; a file with
// no readable image gives nothing. Reads the disk (read_icon_file only); any
// thread may call these.

#include <cstdint>
#include <string>
#include <vector>

namespace kx_common::icon_helper {

struct IconImage {
  int width = 0;
  int height = 0;
  // width * height pixels, top row first, each 0xAARRGGBB (not premultiplied).
  std::vector<std::uint32_t> pixels;
};

// Every readable image of the icon, in the file's order; empty when the file
// is missing, not an icon, or holds no readable image.
std::vector<IconImage> read_icon_file(const std::wstring& path);
std::vector<IconImage> decode_icon(const std::string& bytes);

// The image to show at `size` pixels: the smallest one at least that large,
// else the largest; nullptr for an empty list.
const IconImage* pick_icon_image(const std::vector<IconImage>& images, int size);

}  // namespace kx_common::icon_helper
