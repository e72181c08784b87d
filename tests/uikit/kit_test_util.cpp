/*
 * Implements the test helpers declared in the header. A static object sets VORA_HEADLESS before
 * any test runs. MakePng fills a cairo surface with one colour, lets a callback draw over it, and
 * collects the PNG bytes in a string through AppendPng. PixelAt reads raw ARGB32 words and Near
 * compares them channel by channel. WritePackage zips a layout with images and returns the window
 * configuration that points at the archive.
 */
#include "kit_test_util.h"

#include <cstdlib>
#include <cstring>

namespace kit_test {

namespace {

// Every test here runs the kit headless, whatever the machine's display.
struct ForceHeadless {
  // Runs during static initialisation, before any test body, and the overwrite flag 1 replaces any
  // value the environment already had.
  ForceHeadless() { setenv("VORA_HEADLESS", "1", 1); }
} force_headless;

// Cairo's stream writer calls this once per chunk; each chunk is appended in order and success is
// always returned, so the write is never aborted.
cairo_status_t AppendPng(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string MakePng(int w, int h, uikit::Color fill, const std::function<void(cairo_t*)>& paint) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  // Splits 0xAARRGGBB into cairo's 0..1 components, e.g. 0xFFFF0000 gives r=1, g=0, b=0, a=1.
  cairo_set_source_rgba(cr, ((fill >> 16) & 0xFF) / 255.0, ((fill >> 8) & 0xFF) / 255.0, (fill & 0xFF) / 255.0,
                        ((fill >> 24) & 0xFF) / 255.0);
  cairo_paint(cr);
  // OVER is restored so that whatever `paint` draws blends onto the fill.
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  if (paint) paint(cr);
  cairo_destroy(cr);
  std::string out;
  cairo_surface_write_to_png_stream(s, AppendPng, &out);
  cairo_surface_destroy(s);
  return out;
}

uikit::Color PixelAt(cairo_surface_t* surface, int x, int y) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::uint32_t v = 0;
  // ARGB32 keeps each pixel as a native 32-bit word, so copying four bytes at row y (stride bytes
  // per row) and column x gives 0xAARRGGBB; x and y are not range-checked.
  std::memcpy(&v, data + y * stride + x * 4, 4);
  return v;
}

bool Near(uikit::Color a, uikit::Color b, int tolerance) {
  // Alpha is compared too, e.g. 0xFFFF0000 against 0xF8FF0008 differs by 7 and 8 and passes the
  // default tolerance of 8.
  for (int shift = 0; shift < 32; shift += 8) {
    const int ca = static_cast<int>((a >> shift) & 0xFF);
    const int cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}

TestWindow::Config WritePackage(const test_support::TempDir& dir, const std::string& layout,
                                const std::vector<test_support::ZipEntry>& images) {
  // The layout always goes first, under the path that Config::skin_file defaults to.
  std::vector<test_support::ZipEntry> entries{{"layout/Test.xml", layout}};
  entries.insert(entries.end(), images.begin(), images.end());
  test_support::write_zip(dir.path() / "skin.zip", entries);
  TestWindow::Config config;
  config.type = uikit::ResourceType::kZip;
  config.folder = dir.wide() + L"/";
  config.zip_name = L"skin.zip";
  return config;
}

}  // namespace kit_test
