// The download-and-install worker: downloads every entry of the update list
// into the update directory, checks each file's MD5, then installs the
// entries in list order (single files replace their targets, packages are
// unpacked), reporting through OnUpdateEvent. Also the updater copy's start
// and removal.

#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>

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

// Installs `source` at `target` so that the target is at every moment either
// the old file or the complete new one: the bytes go to a side file beside
// the target, which is flushed and renamed over it. The target keeps its
// mode; a new file gets 0644; a program is made executable. False with errno
// set when any step fails (the target is then untouched).
bool install_file(const std::wstring& source, const std::wstring& target) {
  std::ifstream in(to_path(source), std::ios::binary);
  if (!in) {
    if (errno == 0) errno = ENOENT;
    return false;
  }
  platform::AtomicFileWriter writer(sh::wide_to_ansi(target));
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
  if (!writer.Commit()) {
    errno = writer.error();
    return false;
  }
  return true;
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
    bool failed = false;
    for (const UpdateEntry& entry : update_list_) {
      if (stop.stop_requested()) return;
      const std::wstring path = DownloadPath(entry);
      if (digest_matches(path, entry.md5)) continue;  // complete from an earlier attempt
      std::error_code ec;
      fs::remove(to_path(path), ec);
      fs::remove(to_path(path + L".part"), ec);
      create_parent_directories(path);
      LOG_INFO(L"download file: %s", path.c_str());
      int r = downloader_.DownloadFile(entry.url, path, this, &forward_download_progress);
      bool ok = r == kx_common::CurlDownloader::kOk;
      if (ok && !digest_matches(path, entry.md5)) {
        fs::remove(to_path(path), ec);
        ok = false;
      }
      if (!ok) {
        LOG_INFO("download file failed: %d, %s", r, entry.url.c_str());
        OnUpdateEvent(update_event::kFailed, 0, 0, 0);
        failed = true;
        break;
      }
      LOG_INFO("download file success");
      finished_bytes_ += entry.size;
    }
    if (failed || last_event_ == update_event::kFailed || stop.stop_requested()) return;

    // The installed files' digests are known: the next filter need not read them.
    DigestCache cache(DigestCache::PathFor(launcher_dir_), launcher_dir_);
    cache.Load();
    struct SaveOnExit {
      DigestCache& cache;
      ~SaveOnExit() { (void)cache.Save(); }
    } save_on_exit{cache};
    for (const UpdateEntry& entry : update_list_) {
      create_parent_directories(entry.target_path);
      if (entry.name.find(L".zip") == std::wstring::npos) {
        if (!install_file(DownloadPath(entry), entry.target_path)) {
          LOG_INFO("CopyFile file failed: %d", errno);
          OnUpdateEvent(update_event::kFailed, 0, 0, 0);
          return;
        }
        record_installed(cache, entry);
      } else if (!ExtractPackage(entry.name, entry.runtime_flag == 1 ? runtime_dir_ : launcher_dir_)) {
        // A package that cannot be unpacked is a failed install, not a finished
        // one: reporting success here would start a half-installed product (or,
        // for a self-update, hand over to the updater copy again and again).
        LOG_ERROR(L"unpack package failed: %s", entry.name.c_str());
        OnUpdateEvent(update_event::kFailed, 0, 0, 0);
        return;
      }
    }
    OnUpdateEvent(update_event::kFinished, 0, 0, 0);
    if (HasRuntimeDir()) kx_common::ini_helper::write_string(config_file_, L"Install", L"flag", L"1");
    SetGrayState(gray_update_ == 1 ? 1 : 0);
  } catch (...) {
    // Any failure inside ends the worker quietly, as an interruption does.
  }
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
