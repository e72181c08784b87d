#include "kx_common/curl/curl_downloader_new.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "kx_common/curl/curl_options.h"
#include "support/curl_global.h"
#include "support/http_test_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

using kx_common::CurlDownloader;
using test_support::Content;
using test_support::HttpTestServer;
using test_support::Tls;
namespace fs = std::filesystem;

namespace {

// libcurl result codes the tests expect.
constexpr int kPartialFile = 18;
constexpr int kHttpError = 22;
constexpr int kWriteError = 23;
constexpr int kTimedOut = 28;
constexpr int kRangeError = 33;
constexpr int kAbortedByCallback = 42;

struct Report {
  std::int64_t total, received, speed;
};

// Collects progress reports; the downloader calls it on the downloading thread.
struct Progress {
  std::mutex lock;
  std::vector<Report> reports;
  std::function<void(const Report&)> on_report;

  static void Callback(void* user, std::int64_t total, std::int64_t received, std::int64_t speed) {
    auto* self = static_cast<Progress*>(user);
    Report r{total, received, speed};
    {
      std::lock_guard<std::mutex> guard(self->lock);
      self->reports.push_back(r);
    }
    if (self->on_report) self->on_report(r);
  }
};

class Downloader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::ensure_curl_initialized(); }
  void SetUp() override {
    // Bounds every transfer of these tests: a silent connection ends in seconds.
    downloader_.SetStallTimeout(5);
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override { kx_common::curl_helper::set_ca_bundle(std::string()); }

  std::wstring target() const { return dir_.wide("file.bin"); }
  fs::path side_path() const { return dir_.path() / "file.bin.part"; }
  std::string target_bytes() const { return dir_.read("file.bin"); }
  std::string side_bytes() const { return dir_.read("file.bin.part"); }

  test_support::TempDir dir_{"vora-download"};
  HttpTestServer server_;
  CurlDownloader downloader_;
  test_support::LogCapture log_;
};

TEST_F(Downloader, OneConnectionServesTheLengthProbeTheBodyAndTheNextFile) {
  server_.ServeFile("/a", Content::FromString("first"));
  server_.ServeFile("/b", Content::FromString("second"));
  ASSERT_EQ(downloader_.DownloadFile(server_.url("/a"), dir_.wide("a"), nullptr, nullptr), CurlDownloader::kOk);
  ASSERT_EQ(downloader_.DownloadFile(server_.url("/b"), dir_.wide("b"), nullptr, nullptr), CurlDownloader::kOk);
  EXPECT_EQ(dir_.read("b"), "second");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& r : requests) EXPECT_EQ(r.remote_port, requests[0].remote_port) << r.method << " " << r.path;
}

TEST_F(Downloader, CompleteDownloadReplacesTheTargetAndReportsProgress) {
  const std::uint64_t size = 700 * 1024;
  server_.ServeFile("/f", Content::Pattern(size));
  dir_.write("file.bin", "old version");
  Progress progress;

  downloader_.Stop();  // a stop before the download does not affect it
  ASSERT_EQ(downloader_.DownloadFile(server_.url("/f"), target(), &progress, &Progress::Callback),
            CurlDownloader::kOk);

  EXPECT_EQ(target_bytes(), Content::PatternBytes(0, size));
  EXPECT_FALSE(fs::exists(side_path()));
  ASSERT_FALSE(progress.reports.empty());
  std::int64_t last = 0;
  for (const auto& r : progress.reports) {
    EXPECT_EQ(r.total, static_cast<std::int64_t>(size));
    EXPECT_GE(r.received, last);
    EXPECT_GE(r.speed, 0);
    last = r.received;
  }
  EXPECT_EQ(last, static_cast<std::int64_t>(size));
  // One HEAD for the length, one GET for the body, no range asked.
  auto requests = server_.requests_for("/f");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].header("Range"), "");
}

TEST_F(Downloader, ResumeContinuesFromPartFile) {
  const std::uint64_t size = 5000;
  server_.ServeFile("/f", Content::Pattern(size));
  dir_.write("file.bin.part", Content::PatternBytes(0, 1000));
  Progress progress;

  ASSERT_EQ(downloader_.DownloadFile(server_.url("/f"), target(), &progress, &Progress::Callback),
            CurlDownloader::kOk);

  EXPECT_EQ(target_bytes(), Content::PatternBytes(0, size));
  EXPECT_EQ(server_.requests_for("/f").back().header("Range"), "bytes=1000-");
  EXPECT_TRUE(log_.contains("resume_byte_ = 1000"));
  // Reports count from the start of the file: the library sees 4000 bytes,
  // the offset of 1000 is added to both figures.
  ASSERT_FALSE(progress.reports.empty());
  for (const auto& r : progress.reports) {
    EXPECT_EQ(r.total, 5000);
    EXPECT_GE(r.received, 1000);
  }
  EXPECT_EQ(progress.reports.back().received, 5000);
}

TEST_F(Downloader, DroppedConnectionsKeepReceivedBytesAndLaterDownloadsResume) {
  // Every answer breaks off after 100000 bytes of its body, so each attempt
  // gets one step further: 350000 bytes need four attempts.
  const std::uint64_t size = 350000;
  server_.ServeFaulty("/f", Content::Pattern(size), 100000, HttpTestServer::Fault::kDrop);
  dir_.write("file.bin", "old version");

  std::vector<int> results;
  for (int attempt = 0; attempt < 6; ++attempt) {
    const int result = downloader_.DownloadFile(server_.url("/f"), target(), nullptr, nullptr);
    results.push_back(result);
    if (result == CurlDownloader::kOk) break;
    EXPECT_EQ(result, kPartialFile);
    // What arrived stays in the side file, byte for byte; the target is untouched.
    EXPECT_EQ(side_bytes(), Content::PatternBytes(0, 100000 * results.size()));
    EXPECT_EQ(target_bytes(), "old version");
  }
  EXPECT_EQ(results, (std::vector<int>{kPartialFile, kPartialFile, kPartialFile, 0}));
  EXPECT_EQ(target_bytes(), Content::PatternBytes(0, size));
  EXPECT_FALSE(fs::exists(side_path()));
  EXPECT_TRUE(log_.contains("resume_byte_ = 300000"));
  EXPECT_TRUE(log_.contains("error:18:"));
}

TEST_F(Downloader, ServerThatIgnoresRangesCannotResume) {
  server_.ServeIgnoringRanges("/f", Content::Pattern(5000));
  dir_.write("file.bin", "old version");
  dir_.write("file.bin.part", Content::PatternBytes(0, 1000));

  EXPECT_EQ(downloader_.DownloadFile(server_.url("/f"), target(), nullptr, nullptr), kRangeError);
  EXPECT_EQ(target_bytes(), "old version");
  EXPECT_EQ(side_bytes(), Content::PatternBytes(0, 1000));
  EXPECT_TRUE(log_.contains("error:33:"));
}

TEST_F(Downloader, NoAnnouncedLengthRefusesTheDownloadWithoutSideFile) {
  server_.ServeChunked("/f", "chunked body");

  EXPECT_EQ(downloader_.GetDownloadFileLength(server_.url("/f")), -1);
  EXPECT_EQ(downloader_.DownloadFile(server_.url("/f"), target(), nullptr, nullptr),
            CurlDownloader::kSetupFailed);
  EXPECT_FALSE(fs::exists(side_path()));
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_TRUE(log_.contains("getDownloadFileLength error"));
  EXPECT_EQ(server_.requests_for("/f").size(), 2u);  // two HEADs, no GET
}

TEST_F(Downloader, ErrorStatusOnTheGetIsReportedAndLeavesTheTarget) {
  const std::string page = "<html><body>error page</body></html>";
  for (int status : {403, 404, 500}) {
    SCOPED_TRACE(status);
    const std::string path = "/status" + std::to_string(status);
    server_.ServeStatus(path, status, page);
  }
  dir_.write("file.bin", "old version");
  for (int status : {403, 404, 500}) {
    SCOPED_TRACE(status);
    const std::string url = server_.url("/status" + std::to_string(status));
    // The probe does not fail on an error status: it gives the page's length.
    EXPECT_EQ(downloader_.GetDownloadFileLength(url), static_cast<double>(page.size()));
    EXPECT_EQ(downloader_.DownloadFile(url, target(), nullptr, nullptr), kHttpError);
    EXPECT_TRUE(log_.contains("HTTP error code:" + std::to_string(status)));
    EXPECT_EQ(target_bytes(), "old version");
  }
  EXPECT_TRUE(log_.contains("error:22:"));
  // ERROR lines under the class's own function names.
  EXPECT_TRUE(std::regex_search(
      log_.text(), std::regex(R"(\[ERROR\].*\[CurlDownloader::DownloadFile\]\[[0-9]+\] HTTP error code:404)")))
      << log_.text();
  EXPECT_EQ(side_bytes(), "");  // the error page is not written to the side file
}

TEST_F(Downloader, StopFromAnotherThreadEndsTheTransfer) {
  // The server sends 64 KiB and then stalls; the stall guard (5 s here)
  // would end the transfer with 28 if the stop were not honoured.
  server_.ServeFaulty("/f", Content::Pattern(1 << 20), 64 * 1024, HttpTestServer::Fault::kStall);
  Progress progress;
  std::thread stopper;
  std::once_flag once;
  progress.on_report = [&](const Report& r) {
    if (r.received >= 64 * 1024) {
      std::call_once(once, [&] { stopper = std::thread([&] { downloader_.Stop(); }); });
    }
  };

  const int result =
      downloader_.DownloadFile(server_.url("/f"), target(), &progress, &Progress::Callback);
  if (stopper.joinable()) stopper.join();

  EXPECT_EQ(result, kAbortedByCallback);
  EXPECT_EQ(side_bytes(), Content::PatternBytes(0, 64 * 1024));
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_TRUE(log_.contains("error:42:"));
}

TEST_F(Downloader, SilentServersAreGivenUp) {
  // Headers, then no byte of the body (the library averages its speed over
  // a few seconds, so a body that stops after some bytes takes longer).
  server_.ServeFaulty("/body", Content::Pattern(1 << 20), 0, HttpTestServer::Fault::kStall);
  server_.ServeSilence("/head");
  downloader_.SetStallTimeout(1);
  dir_.write("file.bin", "old version");

  EXPECT_EQ(downloader_.DownloadFile(server_.url("/body"), target(), nullptr, nullptr), kTimedOut);
  EXPECT_EQ(target_bytes(), "old version");

  EXPECT_EQ(downloader_.GetDownloadFileLength(server_.url("/head")), -1);
  EXPECT_TRUE(std::regex_search(
      log_.text(), std::regex(R"(\[CurlDownloader::GetDownloadFileLength\]\[[0-9]+\] error:28:)")))
      << log_.text();
}

TEST_F(Downloader, EmptyFileGivesEmptyTarget) {
  server_.ServeFile("/empty", Content::FromString(""));
  dir_.write("file.bin", "old version");
  EXPECT_EQ(downloader_.DownloadFile(server_.url("/empty"), target(), nullptr, nullptr),
            CurlDownloader::kOk);
  EXPECT_TRUE(fs::exists(target()));
  EXPECT_EQ(target_bytes(), "");
  EXPECT_FALSE(fs::exists(side_path()));
}

TEST_F(Downloader, LocalFileProblemsAreNotReportedAsSuccess) {
  server_.ServeFile("/f", Content::Pattern(2000));

  // The side file cannot be created: refused before any GET.
  EXPECT_EQ(downloader_.DownloadFile(server_.url("/f"), dir_.wide("missing/file.bin"), nullptr,
                                     nullptr),
            CurlDownloader::kSetupFailed);

  // The side file is complete but cannot take the target's place.
  dir_.write("file.bin/keep", "a directory stands where the file should go");
  EXPECT_EQ(downloader_.DownloadFile(server_.url("/f"), target(), nullptr, nullptr), kWriteError);
  EXPECT_EQ(dir_.read("file.bin/keep"), "a directory stands where the file should go");
  EXPECT_EQ(side_bytes(), Content::PatternBytes(0, 2000));
}

TEST_F(Downloader, HttpsServersAreVerified) {
  HttpTestServer trusted(Tls::kTrusted), untrusted(Tls::kUntrusted);
  trusted.ServeFile("/f", Content::Pattern(3000));
  untrusted.ServeFile("/f", Content::Pattern(3000));
  ASSERT_TRUE(trusted.Start());
  ASSERT_TRUE(untrusted.Start());
  kx_common::curl_helper::set_ca_bundle(test_support::TestCertificates::Get().ca_pem().string());
  dir_.write("file.bin", "old version");

  EXPECT_EQ(downloader_.DownloadFile(untrusted.url("/f"), target(), nullptr, nullptr),
            CurlDownloader::kSetupFailed);
  EXPECT_EQ(target_bytes(), "old version");
  EXPECT_FALSE(fs::exists(side_path()));
  EXPECT_TRUE(log_.contains("error:60:"));

  EXPECT_EQ(downloader_.DownloadFile(trusted.url("/f"), target(), nullptr, nullptr),
            CurlDownloader::kOk);
  EXPECT_EQ(target_bytes(), Content::PatternBytes(0, 3000));
}

}  // namespace
