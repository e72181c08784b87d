// The update list: the release's XML document turned into the engine's list
// of entries, the whole-package or file-by-file decision for the product and
// the runtime parts, and the filter that drops what is already up to date.

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <filesystem>
#include <optional>
#include <thread>

#include "build_settings.h"
#include "kx_common/log/logger.h"
#include "kx_common/other/file_helper.h"
#include "kx_common/other/md5.h"
#include "kx_common/other/path_helper.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/other/zip_extractor.h"
#include "kx_common/settings/ini_store.h"
#include "launcher_core/digest_cache.h"
#include "launcher_core/launcher_core_wrapper.h"
#include "platform/file_identity.h"

namespace {

namespace fs = std::filesystem;
namespace sh = kx_common::string_helper;

constexpr wchar_t kProductPackage[] = L"product.zip";
constexpr wchar_t kRuntimePackage[] = L"third_party.zip";
// Names that never show that the product is installed.
constexpr const wchar_t* kNotEvidence[] = {L"getmacaddress.bat", L"launcher.exe"};
// "hot_update" values are read into 1024 characters, terminator included.
constexpr std::size_t kHotUpdateCapacity = 1024;

fs::path to_path(const std::wstring& path) { return fs::path(sh::wide_to_ansi(path)); }

bool exists(const std::wstring& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(to_path(path), ec));
}

// A whole decimal number: an optional sign, then digits, nothing else.
template <typename T>
bool parse_whole(const char* text, T& value) {
  std::string_view s(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  return error == std::errc() && end == s.data() + s.size();
}

bool is_package(const std::wstring& name) { return name.find(L".zip") != std::wstring::npos; }

constexpr std::int64_t kDayNs = 24ll * 3600 * 1'000'000'000;
// Files changed less than this before the filter started are not cached:
// their change time may not yet show a write that follows within the file
// system's clock tick.
constexpr std::int64_t kSettleNs = 100'000'000;

// Runs job(i) for every i below `count`, on up to one thread per core.
template <typename Job>
void for_each_index(std::size_t count, const Job& job) {
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t i = next++; i < count; i = next++) job(i);
  };
  const std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), count);
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(run);
  run();
}

}  // namespace

std::wstring LauncherCoreWrapper::DownloadPath(const UpdateEntry& entry) const {
  return update_dir_ + kx_common::path_helper::to_native_separators(entry.name);
}

int LauncherCoreWrapper::ParseUpdateList(const std::string& document) {
  int r = FormatUpdateList(document, "ZipFiles");
  if (r != 0) return r;
  r = FormatUpdateList(document, "Product");
  if (r != 0) return r;
  RemoveLegacyRuntimeFiles();
  if (update_list_.empty()) return update_type::kNothing;
  SelectRuntimePackage();
  SelectProductPackage();
  OnUpdateListReady();
  return FilterUpToDate();
}

int LauncherCoreWrapper::FormatUpdateList(const std::string& document, const char* section) {
  try {
    pugi::xml_document xml;
    // The encoding comes from the document (byte-order mark or declaration).
    const pugi::xml_parse_result parsed = xml.load_buffer(
        document.data(), document.size(), pugi::parse_default | pugi::parse_trim_pcdata, pugi::encoding_auto);
    const pugi::xml_node root = xml.document_element();
    if (!parsed || !root) return update_type::kListNotXml;
    const pugi::xml_node items = root.child(section);
    if (!items) return 0;
    for (const pugi::xml_node item : items.children()) {
      if (item.type() != pugi::node_element) continue;
      UpdateEntry entry;
      entry.name = sh::utf8_to_wide(item.child("N").text().get());
      // A size or flag that is not a whole number spoils both, and so does a
      // negative size or a flag beyond 32 bits.
      bool numbers_ok = parse_whole(item.child("L").text().get(), entry.size) && entry.size >= 0;
      if (const pugi::xml_node flag = item.child("TP"))
        numbers_ok = numbers_ok && parse_whole(flag.text().get(), entry.runtime_flag);
      if (!numbers_ok) {
        entry.size = 0;
        entry.runtime_flag = 0;
      }
      const std::string relative = kx_common::safe_entry_path(sh::wide_to_utf8(entry.name));
      entry.target_path = launcher_dir_ + L"/" + sh::utf8_to_wide(relative);
      entry.md5 = sh::utf8_to_wide(item.child("M").text().get());
      if (const pugi::xml_node url = item.child("URL")) entry.url = url.text().get();
      if (entry.name.empty() || entry.md5.empty() || entry.url.empty() || entry.size == 0) {
        LOG_WARN("update list item skipped: name[%s] size[%s] url[%s]", item.child("N").text().get(),
                 item.child("L").text().get(), entry.url.c_str());
        continue;
      }
      if (relative.empty() || relative.back() == '/') {
        LOG_WARN("update list item skipped: name[%s] is not a file inside the installation",
                 item.child("N").text().get());
        continue;
      }
      update_list_.push_back(entry);
    }
    return 0;
  } catch (const std::exception&) {
    LOG_ERROR("FormatUpdateList error[%s]", document.c_str());
    return update_type::kListError;
  }
}

void LauncherCoreWrapper::RemoveLegacyRuntimeFiles() {
  // CONCEPT: older Windows installations left runtime files at the root of the
  // launcher's drive, and this step deletes them by the names of the list.
  // REALITY: no such layout ever existed on Linux, where the drive root is
  // "/": deleting "/" + a name from the service would reach system files.
}

bool LauncherCoreWrapper::ScanRuntimeDir() {
  std::error_code ec;
  if (runtime_dir_.empty() || !fs::is_directory(to_path(runtime_dir_), ec) ||
      sh::equals_ignore_case(runtime_dir_, launcher_dir_))
    return false;
  std::vector<std::wstring> files;
  kx_common::file_helper::list_files(runtime_dir_, files, kx_common::file_helper::Recursive::kYes, std::nullopt,
                                     kx_common::file_helper::SkipDirectories::kYes);
  if (files.empty()) {
    kx_common::file_helper::clear_directory(runtime_dir_, kx_common::file_helper::LeaveRemoved::kYes);
    return false;
  }
  for (const auto& file : files) runtime_inventory_.push_back(kx_common::path_helper::get_file_name_part(file));
  return true;
}

void LauncherCoreWrapper::SelectRuntimePackage() {
  if (!HasRuntimeDir()) return;
  const bool present = ScanRuntimeDir();
  bool legacy = false;
  for (const auto& entry : update_list_) {
    if (entry.runtime_flag == 1 && exists(entry.target_path)) {
      legacy = true;
      break;
    }
  }
  bool package_removed = false;
  if (present || legacy) {
    auto package = std::find_if(update_list_.begin(), update_list_.end(), [](const UpdateEntry& e) {
      return sh::equals_ignore_case(e.name, kRuntimePackage);
    });
    if (package != update_list_.end()) {
      update_list_.erase(package);
      package_removed = true;
    }
  }
  if (!package_removed) {
    std::erase_if(update_list_, [](const UpdateEntry& e) { return e.runtime_flag == 1 && !is_package(e.name); });
  }
  if (present) {
    for (auto& entry : update_list_) {
      if (entry.runtime_flag == 1)
        entry.target_path = runtime_dir_ + L"/" + kx_common::path_helper::to_native_separators(entry.name);
    }
  }
}

void LauncherCoreWrapper::SelectProductPackage() {
  if (!HasRuntimeDir()) return;
  bool installed = false;
  for (const auto& entry : update_list_) {
    bool no_evidence = !client_launcher_name_.empty() && sh::equals_ignore_case(entry.name, client_launcher_name_);
    for (const wchar_t* name : kNotEvidence) no_evidence = no_evidence || sh::equals_ignore_case(entry.name, name);
    if (no_evidence) continue;
    if (entry.runtime_flag == 0 && exists(entry.target_path)) {
      installed = true;
      break;
    }
  }
  bool package_removed = false;
  if (installed) {
    auto package = std::find_if(update_list_.begin(), update_list_.end(), [](const UpdateEntry& e) {
      return sh::equals_ignore_case(e.name, kProductPackage);
    });
    if (package != update_list_.end()) {
      update_list_.erase(package);
      package_removed = true;
    }
  }
  if (!package_removed) {
    std::erase_if(update_list_, [](const UpdateEntry& e) { return e.runtime_flag == 0 && !is_package(e.name); });
  }
}

int LauncherCoreWrapper::FilterUpToDate() {
  const std::vector<std::wstring> digests = TargetDigests();
  bool custom = false;
  std::vector<UpdateEntry> kept;
  for (std::size_t i = 0; i < update_list_.size(); ++i) {
    const UpdateEntry& entry = update_list_[i];
    if (entry.runtime_flag == 1) custom = true;
    if (!IsUpToDate(entry, digests[i])) {
      kept.push_back(entry);
      // Sizes come from the list: an absurd sum stops at the largest count
      // rather than overflowing.
      if (__builtin_add_overflow(total_bytes_, entry.size, &total_bytes_)) total_bytes_ = INT64_MAX;
    }
  }
  update_list_ = std::move(kept);
  kx_common::ini_helper::write_string(config_file_, L"General", L"CustomModulePath", custom ? L"1" : L"0");
  return total_bytes_ > 0 ? update_type::kUpdate : update_type::kNothing;
}

bool LauncherCoreWrapper::IsUpToDate(const UpdateEntry& entry, const std::wstring& digest) const {
  if (digest.empty()) return false;
  return sh::equals_ignore_case(digest, entry.md5) || IsHotUpdated(entry.name, digest);
}

std::vector<std::wstring> LauncherCoreWrapper::TargetDigests() const {
  const std::int64_t started = platform::now_ns();
  const std::size_t count = update_list_.size();
  DigestCache cache(DigestCache::PathFor(launcher_dir_), launcher_dir_);
  // Every file is read again when the cache is missing or unusable, when its
  // last full pass is too old (or lies in the future: the clock was turned).
  const std::int64_t max_age = std::int64_t{build_settings::kDigestFullPassDays} * kDayNs;
  const bool trusted = cache.Load() && cache.full_pass_ns() > 0 && cache.full_pass_ns() <= started &&
                       started - cache.full_pass_ns() < max_age;

  std::vector<std::string> paths(count);
  std::vector<std::optional<platform::FileIdentity>> identities(count);
  std::vector<std::wstring> digests(count);
  std::vector<char> cached(count, 0);
  // The digests are independent: compute them on several threads into their
  // slots; the caller walks the list in order as if they had been computed
  // there.
  auto take = [&](std::size_t i, bool use_cache) {
    paths[i] = sh::wide_to_ansi(update_list_[i].target_path);
    identities[i] = platform::regular_file_identity(paths[i]);
    digests[i].clear();
    if (use_cache && identities[i]) digests[i] = cache.Lookup(paths[i], *identities[i]);
    cached[i] = !digests[i].empty();
    if (!cached[i]) digests[i] = kx_common::file_md5_hex(update_list_[i].target_path);
  };
  for_each_index(count, [&](std::size_t i) { take(i, trusted); });
  const std::size_t unchanged = static_cast<std::size_t>(std::count(cached.begin(), cached.end(), 1));

  // Before an update is installed, whatever it skips rests on real digests:
  // the files the cache vouched for are read after all.
  bool update_due = false;
  for (std::size_t i = 0; i < count && !update_due; ++i) update_due = !IsUpToDate(update_list_[i], digests[i]);
  if (update_due && unchanged > 0) {
    for_each_index(count, [&](std::size_t i) {
      if (cached[i]) take(i, false);
    });
  }
  LOG_DEBUG("digest cache: %zu of %zu files unchanged%s", unchanged, count,
            update_due && unchanged > 0 ? ", read again before the update" : "");

  bool all_read = true;
  for (std::size_t i = 0; i < count; ++i) {
    if (cached[i]) {
      all_read = false;
    } else if (!identities[i] || digests[i].empty()) {
      cache.Forget(paths[i]);
    } else if (identities[i]->ctime_ns < started - kSettleNs) {
      cache.Record(paths[i], *identities[i], digests[i]);
    } else {
      // Changed a moment ago: a write within the same tick of the file
      // system's clock would not show in its identity.
      cache.Forget(paths[i]);
    }
  }
  cache.KeepOnly(paths);
  if (all_read) cache.SetFullPass(started);
  (void)cache.Save();  // a cache that cannot be written costs time only
  return digests;
}

bool LauncherCoreWrapper::IsHotUpdated(const std::wstring& name, const std::wstring& digest) const {
  const std::wstring recorded =
      kx_common::ini_helper::read_string(config_file_, L"hot_update", name, L"", kHotUpdateCapacity);
  return !recorded.empty() && sh::equals_ignore_case(recorded, digest);
}
