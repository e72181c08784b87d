// The launcher's update roads through its window, run for real and headless
// against the release server of install_fixture.h: the update page and the
// launch page from check to client start, a failed download answered in the
// failure dialog, and the external layout package. The windows' renderings
// land in build/snapshots/e2e/<test> for anyone to look at.
#include <cairo.h>

#include <atomic>
#include <cstdlib>

#include <gtest/gtest.h>

#include "install_fixture.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::InOrder;

constexpr char kPayload[] = "payload of release 1811\n";
constexpr char kNotes[] = "本次更新内容：\n1. 新增加速线路\n2. 修复已知问题";

class WindowRoad : public e2e::Installation {
 protected:
  void SetUp() override {
    // Ahead of the fixture's catch-all route, so that this file's downloads
    // can be made to fail.
    server_.routes().Get("/releases/1811/files/0", [this](const httplib::Request& request, httplib::Response& response) {
      if (request.method == "GET" && failing_gets_ > 0) {
        --failing_gets_;
        response.status = 500;
        response.set_content("<html><body>500</body></html>", "text/html");
        return;
      }
      response.set_content(kPayload, "application/octet-stream");
    });
    Installation::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    snapshots_ = test_support::build_dir() / "snapshots" / "e2e" / info->name();
    fs::remove_all(snapshots_);
    fs::create_directories(snapshots_);
    setenv("VORA_SNAPSHOT_DIR", snapshots_.c_str(), 1);
  }

  void TearDown() override {
    unsetenv("VORA_SNAPSHOT_DIR");
    unsetenv("VORA_HEADLESS_ANSWERS");
    Installation::TearDown();
  }

  // Release 1811 for an installed product (one of its files is there
  // already, so the release is applied file by file, not from its package):
  // announced it shows on the update page, as an automatic update on the
  // launch page. Only the release's first file is new (the one the route
  // above serves).
  void PublishRelease(bool announced) {
    dir_.write("install dir 安装/config/config.ini", "[Install]\nflag=1\n");
    dir_.write("install dir 安装/data/a.txt", "a v1");
    Publish(1811, {{"new.txt", kPayload}, {"data\\a.txt", "a v1"}, {"product.zip", "PK"}}, announced, kNotes);
  }

  // Snapshot files of the window class `cls`, in the order they were taken.
  std::vector<fs::path> Snapshots(const std::string& cls) const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(snapshots_)) {
      if (e.path().filename().string().find("-" + cls + "-") != std::string::npos) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  bool ClientStarted() const {
    return test_support::wait_until([&] { return ClientRuns(); }, 10s);
  }

  std::atomic<int> failing_gets_{0};
  fs::path snapshots_;
};

// Reads a PNG; its size and a pixel.
struct Png {
  explicit Png(const fs::path& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Png() { cairo_surface_destroy(surface); }
  int width() const { return cairo_image_surface_get_width(surface); }
  int height() const { return cairo_image_surface_get_height(surface); }
  std::uint32_t at(int x, int y) const {
    return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                  y * cairo_image_surface_get_stride(surface))[x];
  }
  cairo_surface_t* surface;
};

TEST_F(WindowRoad, UpdatePageRunsTheUpdateThenStartsTheClient) {
  PublishRelease(true);
  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(test_support::read_file(install_ / "new.txt"), kPayload);
  ASSERT_TRUE(ClientStarted());
  // The client starts only after the last file is in, about a second later.
  EXPECT_TRUE(InOrder(Log(), {"max_dpi = 120", "download file success", "[CoreWrapper::LaunchMainExe]", "pid = ",
                              "the launcher ends"}));
  EXPECT_EQ(RequestsFor("/releases/1811/update.xml").size(), 1u) << "the window's worker uses the checked list";

  const auto shots = Snapshots("VORA_UPDATE_WND");
  ASSERT_FALSE(shots.empty());
  EXPECT_TRUE(Snapshots("update_failed_wnd").empty());
  const Png last(shots.back());
  EXPECT_NE(shots.back().string().find("finished"), std::string::npos) << shots.back();
  EXPECT_EQ(last.width(), 730);
  EXPECT_EQ(last.height(), 500);
  // Finished: the bar is green to its end (x 68..661 at y 397).
  EXPECT_GT((last.at(650, 397) >> 8) & 0xFF, 0x90u);
}

TEST_F(WindowRoad, LaunchPageRunsTheUpdateThenStartsTheClient) {
  PublishRelease(false);
  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(test_support::read_file(install_ / "new.txt"), kPayload);
  ASSERT_TRUE(ClientStarted());
  const auto shots = Snapshots("VORA_UPDATE_WND");
  ASSERT_FALSE(shots.empty());
  const Png last(shots.back());
  EXPECT_EQ(last.width(), 180);
  EXPECT_EQ(last.height(), 180);
  // The corners lie outside the hexagon: see-through.
  EXPECT_EQ(last.at(1, 1) >> 24, 0u);
  // The short bar (45..135 at y 119) is full and lime.
  EXPECT_GT((last.at(130, 119) >> 8) & 0xFF, 0xB0u);
}

TEST_F(WindowRoad, FailedDownloadOpensTheDialogAndRetrySucceeds) {
  failing_gets_ = 1;
  setenv("VORA_HEADLESS_ANSWERS", "retry_btn", 1);
  PublishRelease(true);
  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(test_support::read_file(install_ / "new.txt"), kPayload);
  ASSERT_TRUE(ClientStarted());
  EXPECT_TRUE(InOrder(Log(), {"download file failed", "headless answer retry_btn", "failure dialog result 1",
                              "download file success", "pid = "}));
  EXPECT_EQ(RequestsFor("/releases/1811/update.xml").size(), 2u) << "a retry fetches the list again";
  const auto dialog = Snapshots("update_failed_wnd");
  ASSERT_FALSE(dialog.empty());
  const Png shown(dialog.front());
  EXPECT_EQ(shown.width(), 328);
  EXPECT_EQ(shown.height(), 180);
  EXPECT_EQ(shown.at(300, 100), 0xFF263040u);
}

TEST_F(WindowRoad, FailedDownloadAndCancelEndWithoutTheClient) {
  failing_gets_ = 1000;
  setenv("VORA_HEADLESS_ANSWERS", "cancel_btn", 1);
  PublishRelease(true);
  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_FALSE(fs::exists(install_ / "new.txt"));
  EXPECT_TRUE(InOrder(Log(), {"download file failed", "failure dialog result 0", "the launcher ends"}));
  EXPECT_EQ(Log().find("pid = "), std::string::npos);
  EXPECT_FALSE(ClientRuns());
  EXPECT_FALSE(Snapshots("update_failed_wnd").empty());
}

TEST_F(WindowRoad, ExternalPackageWithoutTheMainLayoutFallsBackToTheBuiltInOne) {
  fs::create_directories(install_ / "res");
  test_support::write_zip(install_ / "res" / "skinex.zip", {{"layout/Other.xml", "<Window/>"}});
  PublishRelease(true);
  EXPECT_EQ(RunLauncher(), 0);
  ASSERT_TRUE(ClientStarted());
  const std::string log = Log();
  std::size_t errors = 0;
  for (std::size_t at = 0; (at = log.find("skin config error!!", at)) != std::string::npos; ++at) ++errors;
  EXPECT_EQ(errors, 1u) << log;
  EXPECT_NE(log.find("[ERROR]"), std::string::npos);
  EXPECT_NE(log.find("[MainWnd::GetDefaultResourceType]"), std::string::npos) << log;
  const auto shots = Snapshots("VORA_UPDATE_WND");
  ASSERT_FALSE(shots.empty());
  EXPECT_EQ(Png(shots.back()).width(), 730);
}

// An external package replaces the built-in one whole, images included.
TEST_F(WindowRoad, ExternalPackageIsUsedWhenComplete) {
  auto entries = test_support::read_zip(test_support::build_dir() / "generated" / "skin" / "builtin_skin.zip");
  ASSERT_FALSE(entries.empty());
  // A red page background instead of the dark one.
  cairo_surface_t* red = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1460, 1000);
  cairo_t* cr = cairo_create(red);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(
      red,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(red);
  for (auto& e : entries) {
    if (e.name == "framework/update_bg.png") e.data = png;
  }
  fs::create_directories(install_ / "res");
  ASSERT_TRUE(test_support::write_zip(install_ / "res" / "skinex.zip", entries));
  PublishRelease(true);
  EXPECT_EQ(RunLauncher(), 0);
  ASSERT_TRUE(ClientStarted());
  EXPECT_EQ(Log().find("skin config error!!"), std::string::npos);
  const auto shots = Snapshots("VORA_UPDATE_WND");
  ASSERT_FALSE(shots.empty());
  EXPECT_EQ(Png(shots.back()).at(300, 440), 0xFFFF0000u);
}

}  // namespace
