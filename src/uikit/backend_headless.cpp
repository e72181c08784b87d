// The headless backend: windows without a display. They keep their place,
// size and visibility, take no input, and write their frames as PNG into
// VORA_SNAPSHOT_DIR when a snapshot was requested.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "kx_common/log/logger.h"
#include "kx_common/other/string_helper.h"
#include "uikit/backend.h"

namespace uikit {

namespace {

// The screen every headless backend reports; MonitorRect reads it on each call, so a change from
// SetHeadlessScreen shows on the next query.
Size g_screen{1920, 1080};
int g_dpi = 96;
// Counts snapshots across all windows of the process and is printed with at least three digits, so
// the fifth file carries "005".
std::atomic<int> g_snapshot_sequence{0};

// Turns any text into a file-name part: each byte outside ASCII letters, digits and underscore
// becomes '_', so "about box" gives "about_box" and a UTF-8 letter gives one '_' per byte; empty
// text gives "window".
std::string SafeName(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out.push_back(ok ? c : '_');
  }
  return out.empty() ? "window" : out;
}

class HeadlessWindow : public NativeWindow {
 public:
  explicit HeadlessWindow(const NativeWindowParams& params)
      : class_name_(SafeName(kx_common::string_helper::wide_to_utf8(params.class_name))),
        bounds_(params.bounds) {}

  void SetTitle(const std::wstring&) override {}
  void SetBounds(const Rect& screen_rect) override { bounds_ = screen_rect; }
  Rect GetBounds() const override { return bounds_; }
  void Show(bool show, bool) override { visible_ = show; }
  bool IsVisible() const override { return visible_; }
  void Minimize() override {}
  void SetResizable(bool) override {}
  void SetIcon(const std::vector<std::uint32_t>&, int, int) override {}
  void BeginMove(Point) override {}

  void RequestSnapshot(const std::string& reason) override {
    // The first reason names the frame; later ones before it is drawn join it.
    if (pending_.empty()) pending_ = reason;
  }

  void Present(cairo_surface_t* frame) override {
    // A pending request waits for a frame of a visible window: a hidden window keeps it until it
    // is shown and presented again.
    if (pending_.empty() || !visible_) return;
    const std::string reason = SafeName(pending_);
    pending_.clear();
    const char* dir = std::getenv("VORA_SNAPSHOT_DIR");
    // The request is used up before the directory is checked, so with VORA_SNAPSHOT_DIR unset
    // every request is dropped at its frame.
    if (!dir || !*dir) return;
    std::error_code ec;
    // A failure here is not reported itself; the PNG write below then fails and logs it.
    std::filesystem::create_directories(dir, ec);
    char name[512];
    // E.g. pid 4242, third snapshot, class "Main", reason "open" gives
    // "<dir>/4242-003-Main-open.png"; snprintf cuts a name longer than the buffer.
    std::snprintf(name, sizeof(name), "%s/%d-%03d-%s-%s.png", dir, static_cast<int>(getpid()),
                  ++g_snapshot_sequence, class_name_.c_str(), reason.c_str());
    const cairo_status_t status = cairo_surface_write_to_png(frame, name);
    if (status != CAIRO_STATUS_SUCCESS) {
      LOG_WARN("cannot write the snapshot %s: %s", name, cairo_status_to_string(status));
    } else {
      LOG_DEBUG("snapshot %s", name);
    }
  }

 private:
  std::string class_name_;
  Rect bounds_;
  bool visible_ = false;
  std::string pending_;
};

class HeadlessBackend : public Backend {
 public:
  bool IsHeadless() const override { return true; }
  std::unique_ptr<NativeWindow> CreateNativeWindow(const NativeWindowParams& params) override {
    return std::make_unique<HeadlessWindow>(params);
  }
  Rect MonitorRect() const override { return {0, 0, g_screen.cx, g_screen.cy}; }
  int MonitorDpi() const override { return g_dpi; }
  int EventFd() const override { return -1; }
  void DispatchEvents(EventSink&) override {}
  void Flush() override {}
};

}  // namespace

void SetHeadlessScreen(Size size, int dpi) {
  g_screen = size;
  // A zero or negative DPI falls back to 96.
  g_dpi = dpi > 0 ? dpi : 96;
}

std::unique_ptr<Backend> CreateHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace uikit
