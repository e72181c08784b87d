// Fuzz target: the icon reader (icon_helper::decode_icon, the reader of the
// skin's "res/logo.ico"), with the input as the icon file. Every image it
// gives has a positive size and exactly one pixel per position, and picking
// an image for a size gives one of them.

#include <cstddef>
#include <cstdint>

#include "target_support.h"
#include "kx_common/skin_manager/icon_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace icon = kx_common::icon_helper;
  const std::vector<icon::IconImage> images = icon::decode_icon(fuzz::text_of(data, size));
  for (const icon::IconImage& image : images) {
    FUZZ_CHECK(image.width > 0 && image.height > 0);
    FUZZ_CHECK(image.pixels.size() == static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
  }
  for (int wanted : {16, 32, 48, 256}) {
    const icon::IconImage* picked = icon::pick_icon_image(images, wanted);
    FUZZ_CHECK((picked == nullptr) == images.empty());
    if (picked) FUZZ_CHECK(picked >= images.data() && picked < images.data() + images.size());
  }
  return 0;
}
