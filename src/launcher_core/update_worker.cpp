// The download-and-install worker: downloads every entry of the update list
// into the update directory, checks each file's MD5, then installs the
// entries in list order (single files replace their targets, packages are
// unpacked), reporting through OnUpdateEvent. Also the updater copy's start
// and removal.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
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
#include "platform/file_lock.h"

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

// Streams `source` into `write` while computing its MD5. True only when every
// byte was read and written and the digest is `expected` (any case): what is
// installed is exactly what was checked, even if the source changed after
// its check (another process appending to it). False with errno set.
bool copy_checked(const std::wstring& source, const std::wstring& expected,
                  const std::function<bool(const char*, std::size_t)>& write) {
  std::ifstream in(to_path(source), std::ios::binary);
  if (!in) {
    if (errno == 0) errno = ENOENT;
    return false;
  }
  kx_common::XMD5 md5;
  char buffer[64 * 1024];
  while (in) {
    in.read(buffer, sizeof(buffer));
    const std::streamsize got = in.gcount();
    if (got <= 0) continue;
    md5.Update(buffer, static_cast<std::size_t>(got));
    if (!write(buffer, static_cast<std::size_t>(got))) return false;
  }
  if (in.bad()) {
    errno = EIO;
    return false;
  }
  md5.Final();
  char digest[32];
  sh::to_hex(digest, sizeof(digest), md5.GetDigest(), 16);
  if (!sh::equals_ignore_case(sh::ansi_to_wide(std::string(digest, sizeof(digest))), expected)) {
    LOG_ERROR(L"%s changed after its check; not installed", source.c_str());
    errno = EBADMSG;
    return false;
  }
  return true;
}

// Copies the checked bytes of `source` into `writer`'s side file beside its
// target and prepares it (mode set, closed, not yet flushed) to be renamed
// over the target. The target keeps its mode; a new file gets 0644; a
// program is made executable. False with errno set when any step fails (the
// target is then untouched).
bool write_side_file(const std::wstring& source, const std::wstring& md5, platform::AtomicFileWriter& writer) {
  if (!writer.Open()) {
    errno = writer.error();
    return false;
  }
  const bool copied = copy_checked(source, md5, [&](const char* bytes, std::size_t count) {
    if (writer.Write(bytes, count)) return true;
    errno = writer.error();
    return false;
  });
  if (!copied) return false;
  if (!writer.Prepare(std::nullopt, platform::AtomicFileWriter::Flush::kLater)) {
    errno = writer.error();
    return false;
  }
  return true;
}

// A private copy of the package `source` with its checked bytes, for
// unpacking: a file beside it named like a side file and unlinked at once,
// so no one else can write to it. Its descriptor, or -1 (errno set).
int seal_package(const std::wstring& source, const std::wstring& md5) {
  const std::string path = sh::wide_to_ansi(source);
  const auto slash = path.rfind('/');
  std::string pattern = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".tmp-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  ::unlink(name.data());
  const bool copied = copy_checked(source, md5, [fd](const char* bytes, std::size_t count) {
    while (count > 0) {
      const ssize_t n = ::write(fd, bytes, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes += n;
      count -= static_cast<std::size_t>(n);
    }
    return true;
  });
  if (copied) return fd;
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

// The install lock: a lock file in the update folder that a worker holds
// from before its first download until it ends, so two workers never write
// one install, whatever happened to the single-instance lock. The file holds
// the install's generation, a number each finished update raises: a worker
// whose list was filtered under an older generation comes after another
// launcher's finished update and has nothing left to do.
constexpr char kInstallLockName[] = ".install.lock";
// How long a second worker waits for the first one to end.
constexpr std::chrono::minutes kInstallLockWait{10};

std::string install_lock_path(const std::wstring& update_dir) { return sh::wide_to_ansi(update_dir) + kInstallLockName; }

std::uint64_t parse_generation(const std::string& text) {
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > UINT64_MAX / 10 - 1) break;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

enum class InstallLock {
  kOurs,           // this worker may update the install
  kUnavailable,    // the lock cannot be made, or the other worker did not end in time
  kStopped,        // this worker was asked to stop while waiting
};

InstallLock lock_install(platform::FileLock& lock, const std::wstring& update_dir, const std::stop_token& stop) {
  const std::string path = install_lock_path(update_dir);
  platform::FileLock::Result result = lock.TryLock(path);
  if (result == platform::FileLock::Result::kBusy) {
    LOG_INFO("another launcher is updating this install; waiting for it to end");
    result = lock.LockWithin(path, kInstallLockWait, [&] { return stop.stop_requested(); });
    if (result != platform::FileLock::Result::kLocked && stop.stop_requested()) return InstallLock::kStopped;
  }
  if (result == platform::FileLock::Result::kLocked) return InstallLock::kOurs;
  if (result == platform::FileLock::Result::kBusy)
    LOG_ERROR("another launcher is still updating this install after %d minutes; giving up",
              static_cast<int>(kInstallLockWait.count()));
  else
    LOG_ERROR("install lock [%s] cannot be taken (errno %d); not updating", path.c_str(), lock.error());
  return InstallLock::kUnavailable;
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
    platform::FileLock install_lock;
    switch (lock_install(install_lock, update_dir_, stop)) {
      case InstallLock::kOurs:
        break;
      case InstallLock::kUnavailable:
        OnUpdateEvent(update_event::kFailed, 0, 0, 0);
        return;
      case InstallLock::kStopped:
        return;
    }
    const std::uint64_t generation = parse_generation(install_lock.ReadText());
    if (generation != install_generation_) {
      LOG_INFO("another launcher has updated this install meanwhile; not updating a second time");
      OnUpdateEvent(update_event::kFinished, 0, 0, 0);
      return;
    }
    if (!DownloadAll(stop) || last_event_ == update_event::kFailed || stop.stop_requested()) return;
    if (!InstallAll()) return;
    remove_side_files(update_dir_);
    // Raised before the event: the process may end soon after it.
    if (!install_lock.WriteText(std::to_string(generation + 1))) LOG_WARN("install generation not recorded");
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

  // For each entry, the nearest earlier entry of the same download path (or
  // itself when there is none).
  std::vector<std::size_t> same_path_before(count);
  {
    std::unordered_map<std::wstring, std::size_t> last;
    for (std::size_t i = 0; i < count; ++i) {
      auto [it, fresh] = last.try_emplace(DownloadPath(update_list_[i]), i);
      same_path_before[i] = fresh ? i : it->second;
      it->second = i;
    }
  }

  auto lane = [&](kx_common::CurlDownloader& downloader) {
    for (std::size_t i = next++; i < count; i = next++) {
      if (abandon || stop.stop_requested()) return;
      const UpdateEntry& entry = update_list_[i];
      const std::wstring path = DownloadPath(entry);
      // Two entries of one download path never run at once: the later one
      // waits for the earlier, then finds its file complete.
      if (const std::size_t j = same_path_before[i]; j != i) {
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
        // Every attempt starts each file from its first byte, so what a
        // failed transfer left in the side file can never be resumed.
        if (!ok) fs::remove(to_path(path + L".part"), ec);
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
      if (!write_side_file(DownloadPath(entry), entry.md5, *writer)) {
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
      // Packages are unpacked from a sealed copy of their checked bytes.
      const int sealed = seal_package(DownloadPath(entry), entry.md5);
      bool unpacked = false;
      if (sealed >= 0) {
        unpacked = kx_common::ZipExtractor().ExtractAll(L"/proc/self/fd/" + std::to_wstring(sealed),
                                                        entry.runtime_flag == 1 ? runtime_dir_ : launcher_dir_);
        ::close(sealed);
      }
      if (!unpacked) {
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

std::uint64_t LauncherCoreWrapper::ReadInstallGeneration() const {
  if (update_dir_.empty()) return 0;
  std::ifstream in(install_lock_path(update_dir_));
  std::string text;
  std::getline(in, text);
  return parse_generation(text);
}

void LauncherCoreWrapper::RemoveStaleSideFiles() {
  platform::FileLock install_lock;
  if (install_lock.TryLock(install_lock_path(update_dir_)) != platform::FileLock::Result::kLocked) return;
  int removed = 0;
  for (const std::wstring& root : {launcher_dir_, runtime_dir_}) {
    if (root.empty()) continue;
    std::error_code ec;
    fs::recursive_directory_iterator it(to_path(root), fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (!platform::is_side_file_name(it->path().filename().string())) continue;
      struct stat info {};
      if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
          ::unlink(it->path().c_str()) == 0)
        ++removed;
    }
  }
  if (removed > 0) LOG_INFO("removed %d side files left by an interrupted launcher", removed);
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
