// The download-and-install worker: downloads every entry of the update list
// into the update directory, checks each file's MD5, then installs the
// entries in list order (single files replace their targets, packages are
// unpacked), reporting through OnUpdateEvent. Also the updater copy's start
// and removal.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kx_common/log/logger.h"
#include "kx_common/other/md5.h"
#include "kx_common/other/path_helper.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/other/zip_extractor.h"
#include "kx_common/process/process_helper.h"
#include "kx_common/settings/ini_store.h"
#include "launcher_core/digest_cache.h"
#include "launcher_core/launcher_core_wrapper.h"
#include "platform/atomic_file_writer.h"
#include "platform/file_identity.h"

namespace {

namespace fs = std::filesystem;
namespace sh = kx_common::string_helper;

fs::path to_path(const std::wstring& path) { return fs::path(sh::wide_to_ansi(path)); }

void create_parent_directories(const std::wstring& path) {
  const std::wstring dir = kx_common::path_helper::get_dir_part(path);
  std::error_code ec;
  if (!dir.empty() && !fs::exists(to_path(dir), ec)) fs::create_directories(to_path(dir), ec);
}

bool digest_matches(const std::wstring& path, const std::wstring& expected) {
  const std::wstring digest = kx_common::file_md5_hex(path);
  return !digest.empty() && sh::equals_ignore_case(digest, expected);
}

// Copies `source` into `writer`'s side file beside its target and prepares
// it (mode set, closed, not yet flushed) to be renamed over the target. The
// target keeps its mode; a new file gets 0644; a program is made executable.
// False with errno set when any step fails (the target is then untouched).
bool write_side_file(const std::wstring& source, platform::AtomicFileWriter& writer) {
  std::ifstream in(to_path(source), std::ios::binary);
  if (!in) {
    if (errno == 0) errno = ENOENT;
    return false;
  }
  if (!writer.Open()) {
    errno = writer.error();
    return false;
  }
  char buffer[64 * 1024];
  while (in) {
    in.read(buffer, sizeof(buffer));
    const std::streamsize got = in.gcount();
    if (got > 0 && !writer.Write(buffer, static_cast<std::size_t>(got))) {
      errno = writer.error();
      return false;
    }
  }
  if (in.bad()) {
    errno = EIO;
    return false;
  }
  if (!writer.Prepare(std::nullopt, platform::AtomicFileWriter::Flush::kLater)) {
    errno = writer.error();
    return false;
  }
  return true;
}

// Downloads at once; each has its own downloader and connection.
constexpr std::size_t kDownloadLanes = LauncherCoreWrapper::kDownloadLanes;

// What became of one entry's download.
enum class Fetched { kPending, kAlreadyThere, kDone, kFailed };

// Where a lane's downloader reports progress: forwarded to the engine only
// while the coordinating thread waits for this very entry.
struct LaneProgress {
  LauncherCoreWrapper* engine;
  const std::atomic<std::size_t>* head;
  std::size_t index;
  std::atomic<bool>* reported;
};

void forward_lane_progress(void* user, std::int64_t total, std::int64_t received, std::int64_t speed) {
  auto* lane = static_cast<LaneProgress*>(user);
  if (lane->head->load() != lane->index) return;
  lane->reported->store(true);
  forward_download_progress(lane->engine, total, received, speed);
}

// Side files waiting to be renamed over their targets, in list order.
class InstallBatch {
 public:
  // Bounds of a batch, so that a crash leaves few stray side files.
  static constexpr std::size_t kMaxFiles = 256;
  static constexpr std::int64_t kMaxBytes = 128ll << 20;

  void Add(std::unique_ptr<platform::AtomicFileWriter> writer, const UpdateEntry& entry) {
    bytes_ += entry.size;
    pending_.push_back({std::move(writer), &entry});
  }
  bool Full() const { return pending_.size() >= kMaxFiles || bytes_ >= kMaxBytes; }

  // Flushes the file systems of the pending files, then renames each over
  // its target in order, calling `installed` for each. 0, or the errno of
  // the first file that could not take its target's place (those after it
  // are discarded).
  template <typename Installed>
  int Install(const Installed& installed) {
    std::vector<std::pair<std::uint64_t, std::string>> file_systems;
    for (const Pending& p : pending_) {
      const std::string dir = fs::path(p.writer->target()).parent_path().string();
      const auto id = platform::directory_identity(dir);
      const std::uint64_t device = id ? id->device : 0;
      if (std::none_of(file_systems.begin(), file_systems.end(), [&](const auto& f) { return f.first == device; }))
        file_systems.emplace_back(device, dir);
    }
    for (const auto& f : file_systems) platform::flush_file_system(f.second);
    int failed = 0;
    for (Pending& p : pending_) {
      if (!p.writer->Rename()) {
        failed = p.writer->error() ? p.writer->error() : EIO;
        break;
      }
      installed(*p.entry);
    }
    // The renames become durable.
    for (const auto& f : file_systems) platform::flush_file_system(f.second);
    pending_.clear();
    bytes_ = 0;
    return failed;
  }

 private:
  struct Pending {
    std::unique_ptr<platform::AtomicFileWriter> writer;
    const UpdateEntry* entry;
  };
  std::vector<Pending> pending_;
  std::int64_t bytes_ = 0;
};

// Removes the ".part" side files left in the update folder by transfers that
// were given up (a failed attempt's parallel downloads, a list that changed):
// the folder keeps the downloaded files of an update, and nothing else that
// could pile up from one update to the next.
void remove_side_files(const std::wstring& update_dir) {
  std::error_code ec;
  std::vector<fs::path> stray;
  for (fs::recursive_directory_iterator it(to_path(update_dir), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() == ".part") stray.push_back(it->path());
  }
  for (const fs::path& path : stray) fs::remove(path, ec);
}

// Remembers the digest of a file just installed from a checked download.
void record_installed(DigestCache& cache, const UpdateEntry& entry) {
  const std::string path = sh::wide_to_ansi(entry.target_path);
  if (const auto identity = platform::regular_file_identity(path)) cache.Record(path, *identity, entry.md5);
  else cache.Forget(path);
}

}  // namespace

void forward_download_progress(void* user, std::int64_t total, std::int64_t received, std::int64_t speed) {
  if (user) static_cast<LauncherCoreWrapper*>(user)->OnUpdateEvent(update_event::kProgress, total, received, speed);
}

kx_common::CurlDownloader& LauncherCoreWrapper::Downloader(std::size_t lane) {
  return lane == 0 ? downloader_ : extra_downloaders_[(lane - 1) % extra_downloaders_.size()];
}

void LauncherCoreWrapper::StopDownloads() {
  downloader_.Stop();
  for (auto& downloader : extra_downloaders_) downloader.Stop();
}

bool LauncherCoreWrapper::StartUpdateWorker() {
  if (list_from_check_) {
    // The version check of this process fetched and filtered the list (on
    // real digests for whatever it skips): the first worker uses it as it
    // is, a retry fetches it again.
    list_from_check_ = false;
    WaitForWorker();
    last_event_ = -1;
    finished_bytes_ = 0;
  } else {
    ResetUpdateState();
    if (InitUpdateList(update_list_url_) != update_type::kUpdate) return false;
  }
  OnUpdateEvent(update_event::kProgress, 0, 0, 0);
  worker_ = std::jthread([this](std::stop_token stop) { UpdateThread(stop); });
  return true;
}

void LauncherCoreWrapper::UpdateThread(std::stop_token stop) {
  try {
    if (!DownloadAll(stop) || last_event_ == update_event::kFailed || stop.stop_requested()) return;
    if (!InstallAll()) return;
    remove_side_files(update_dir_);
    OnUpdateEvent(update_event::kFinished, 0, 0, 0);
    if (HasRuntimeDir()) kx_common::ini_helper::write_string(config_file_, L"Install", L"flag", L"1");
    SetGrayState(gray_update_ == 1 ? 1 : 0);
  } catch (...) {
    // Any failure inside ends the worker quietly, as an interruption does.
  }
}

bool LauncherCoreWrapper::DownloadAll(std::stop_token stop) {
  // Up to kDownloadLanes files download at once, each lane on its own
  // downloader (and so its own kept-open connection). This thread takes
  // their results in list order and reports them as if the files had been
  // downloaded one after another: only the file it waits for reports its
  // progress, and a file that was complete before its turn reports once.
  const std::size_t count = update_list_.size();
  struct Slot {
    Fetched state = Fetched::kPending;
    int code = 0;
  };
  std::vector<Slot> slots(count);
  std::unique_ptr<std::atomic<bool>[]> reported(new std::atomic<bool>[count]());
  std::mutex mutex;
  std::condition_variable_any changed;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> head{0};
  std::atomic<bool> abandon{false};

  auto lane = [&](kx_common::CurlDownloader& downloader) {
    for (std::size_t i = next++; i < count; i = next++) {
      if (abandon || stop.stop_requested()) return;
      const UpdateEntry& entry = update_list_[i];
      const std::wstring path = DownloadPath(entry);
      // Two entries of one download path never run at once: the later one
      // waits for the earlier, then finds its file complete.
      for (std::size_t j = 0; j < i; ++j) {
        if (DownloadPath(update_list_[j]) != path) continue;
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, stop, [&] { return slots[j].state != Fetched::kPending || abandon; });
      }
      if (abandon || stop.stop_requested()) return;
      Slot result;
      if (digest_matches(path, entry.md5)) {
        result.state = Fetched::kAlreadyThere;  // complete from an earlier attempt
      } else {
        std::error_code ec;
        fs::remove(to_path(path), ec);
        fs::remove(to_path(path + L".part"), ec);
        create_parent_directories(path);
        LaneProgress progress{this, &head, i, &reported[i]};
        result.code = downloader.DownloadFile(entry.url, path, &progress, &forward_lane_progress);
        bool ok = result.code == kx_common::CurlDownloader::kOk;
        if (ok && !digest_matches(path, entry.md5)) {
          fs::remove(to_path(path), ec);
          ok = false;
        }
        result.state = ok ? Fetched::kDone : Fetched::kFailed;
      }
      std::lock_guard<std::mutex> lock(mutex);
      slots[i] = result;
      changed.notify_all();
    }
  };
  std::vector<std::jthread> lanes;
  const std::size_t lane_count = std::min(kDownloadLanes, count);
  for (std::size_t k = 0; k < lane_count; ++k) lanes.emplace_back(lane, std::ref(Downloader(k)));

  bool ok = true;
  for (std::size_t i = 0; i < count && ok; ++i) {
    const UpdateEntry& entry = update_list_[i];
    head.store(i);
    Slot result;
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (!changed.wait(lock, stop, [&] { return slots[i].state != Fetched::kPending; })) {
        ok = false;
        break;
      }
      result = slots[i];
    }
    if (result.state == Fetched::kAlreadyThere) continue;
    LOG_INFO(L"download file: %s", DownloadPath(entry).c_str());
    if (result.state == Fetched::kFailed) {
      LOG_INFO("download file failed: %d, %s", result.code, entry.url.c_str());
      OnUpdateEvent(update_event::kFailed, 0, 0, 0);
      ok = false;
      break;
    }
    if (!reported[i]) OnUpdateEvent(update_event::kProgress, entry.size, entry.size, 0);
    LOG_INFO("download file success");
    finished_bytes_ += entry.size;
  }
  if (!ok) {
    // Transfers still running are given up; what they fetched stays in
    // their side files for the next attempt.
    {
      std::lock_guard<std::mutex> lock(mutex);
      abandon = true;
      changed.notify_all();
    }
    StopDownloads();
  }
  return ok;
}

bool LauncherCoreWrapper::InstallAll() {
  // The installed files' digests are known: the next filter need not read them.
  DigestCache cache(DigestCache::PathFor(launcher_dir_), launcher_dir_);
  cache.Load();
  struct SaveOnExit {
    DigestCache& cache;
    ~SaveOnExit() { (void)cache.Save(); }
  } save_on_exit{cache};

  // Single files are installed in batches at the cost of one flush each:
  // their side files are written, the file systems flushed, then they are
  // renamed over their targets in list order. A crash leaves every target
  // either old or complete. A package flushes the batch before it.
  InstallBatch batch;
  auto install_batch = [&] {
    const int failed = batch.Install([&](const UpdateEntry& entry) { record_installed(cache, entry); });
    if (failed == 0) return true;
    errno = failed;
    LOG_INFO("CopyFile file failed: %d", errno);
    OnUpdateEvent(update_event::kFailed, 0, 0, 0);
    return false;
  };
  for (const UpdateEntry& entry : update_list_) {
    create_parent_directories(entry.target_path);
    if (entry.name.find(L".zip") == std::wstring::npos) {
      auto writer = std::make_unique<platform::AtomicFileWriter>(sh::wide_to_ansi(entry.target_path));
      if (!write_side_file(DownloadPath(entry), *writer)) {
        const int error = errno;
        // What comes before the failed entry is installed first.
        if (!install_batch()) return false;
        errno = error;
        LOG_INFO("CopyFile file failed: %d", errno);
        OnUpdateEvent(update_event::kFailed, 0, 0, 0);
        return false;
      }
      batch.Add(std::move(writer), entry);
      if (batch.Full() && !install_batch()) return false;
    } else {
      if (!install_batch()) return false;
      if (!ExtractPackage(entry.name, entry.runtime_flag == 1 ? runtime_dir_ : launcher_dir_)) {
        // A package that cannot be unpacked is a failed install, not a
        // finished one: reporting success here would start a half-installed
        // product (or, for a self-update, hand over to the updater copy
        // again and again).
        LOG_ERROR(L"unpack package failed: %s", entry.name.c_str());
        OnUpdateEvent(update_event::kFailed, 0, 0, 0);
        return false;
      }
    }
  }
  return install_batch();
}

bool LauncherCoreWrapper::RenameLaunch() {
  DeleteUpdaterCopy();
  std::error_code ec;
  // A failed copy shows as a failed start below.
  fs::copy_file(to_path(own_path_), to_path(updater_copy_path_), fs::copy_options::overwrite_existing, ec);
  const std::wstring token = GetRelaunchArgs();
  kx_common::process_helper::ProcessInfo info;
  if (kx_common::process_helper::create_process(updater_copy_path_, token, std::wstring(), info)) return true;
  const int error = errno;
  LOG_FATAL("RenameLaunch FAILED[%d]", error);
  DeleteUpdaterCopy();
  errno = error;
  return false;
}

bool LauncherCoreWrapper::ExtractPackage(const std::wstring& name, const std::wstring& destination) {
  kx_common::ZipExtractor extractor;
  return extractor.ExtractAll(update_dir_ + kx_common::path_helper::to_native_separators(name), destination);
}

void LauncherCoreWrapper::SetGrayState(int value) {
  const std::wstring text = std::to_wstring(value);
  kx_common::ini_helper::write_string(config_file_, L"AutoUpdate", L"GrayState", text);
  kx_common::ini_helper::write_string(config_file_, L"AutoUpdate", L"GrayUpdate", text);
}
