#pragma once
// The update engine: everything an update needs between its steps (the
// product identity from the start-up document, the directories it works in,
// the list of files to fetch, the byte counters of the progress display, the
// worker thread) and the little state it keeps in "config/config.ini". The
// launcher's controller derives from it and overrides the event, relaunch and
// client-start operations. One engine per process; it lives until the process
// ends. Init, the version check and StartUpdateWorker run on the main thread;
// the worker calls OnUpdateEvent on its own thread. No lock guards the
// engine: the main thread leaves the list alone while the worker runs, and
// the 64-bit counters may be read half-updated, which only disturbs a
// displayed percentage.

#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "kx_common/curl/curl_downloader_new.h"

// One file of the update list.
struct UpdateEntry {
  std::int64_t size = 0;     // bytes, as the list states ("L"); never 0 in a kept entry
  std::wstring name;         // relative to the launcher directory, "\" between directories ("N")
  std::wstring target_path;  // where the file (or the unpacked package) belongs
  std::wstring md5;          // expected digest ("M"), any letter case
  std::string url;           // download address ("URL")
  std::int32_t runtime_flag = 0;  // "TP": 1 for a file of the runtime directory
};

// Update types (results of the version check and the list step).
namespace update_type {
inline constexpr int kNothing = 0;          // nothing to update
inline constexpr int kUpdateInstalled = 1;  // an update is due on an installed product (update page)
inline constexpr int kUpdate = 3;           // an update is due (launch page)
inline constexpr int kServiceUnreachable = 5;  // the version request failed twice
inline constexpr int kListUnavailable = 6;  // the update list could not be fetched, or came back empty
inline constexpr int kAnswerNotJson = 7;    // the version answer is not JSON
inline constexpr int kListNotXml = 8;       // the update list is not XML or has no root element
inline constexpr int kListError = 9;        // an exception while reading or sorting the update list
}  // namespace update_type

// Events the worker sends through OnUpdateEvent.
namespace update_event {
inline constexpr int kProgress = 1000;  // started (three zeros), or download progress
inline constexpr int kFailed = 1001;    // a download, digest check or copy failed
inline constexpr int kFinished = 1003;  // every entry is installed
}  // namespace update_event

// What the version service's answer says ("retData" of a JSON object).
// Members of the wrong type read as absent: integers only from JSON
// integers, texts only from strings.
struct VersionAnswer {
  int version = 0;        // "version": the newest release's version
  std::string list_url;   // "metaXml": the update list's address
  bool announced = false; // "isUpdate" other than 0: an announced update
  std::string notes;      // "content": the release notes (UTF-8)
};

// Reads the version service's answer body. False when it is not JSON. No
// I/O; any thread.
[[nodiscard]] bool read_version_answer(const std::string& body, VersionAnswer& answer);

class LauncherCoreWrapper {
 public:
  // How many files the worker downloads at once.
  static constexpr std::size_t kDownloadLanes = 4;

  LauncherCoreWrapper();
  // Stops a running download at its next progress call, asks the worker to
  // stop at its next file and waits for it.
  virtual ~LauncherCoreWrapper();
  LauncherCoreWrapper(const LauncherCoreWrapper&) = delete;
  LauncherCoreWrapper& operator=(const LauncherCoreWrapper&) = delete;

  // Takes the start-up document (JSON object text, UTF-8), sets the paths from
  // the running executable's directory, creates "config" and "update" there
  // and the runtime directory, and deletes a left-over updater copy (unless
  // this process is that copy). False,
  // with nothing set or changed on disk, when the text is not a JSON object.
  bool Init(const std::string& startup_document);
  // The same with an explicit launcher directory (no trailing separator).
  bool Init(const std::string& startup_document, const std::wstring& launcher_dir);

  // Virtual operations, in their fixed order.
  // Starts the updater copy: the running executable copied to "__update__.exe"
  // and started with GetRelaunchArgs as its whole command line. False (with a
  // FATAL line and the copy deleted) when it cannot be started.
  virtual bool RenameLaunch();
  // Header blocks of the service requests: the signed block with the
  // launcher's version and product id, or with the user's login token.
  virtual std::string BuildVersionHeaders();
  virtual std::string BuildTokenHeaders();
  // Receives the worker's events; the engine's own version does nothing.
  virtual void OnUpdateEvent(int code, std::int64_t first, std::int64_t second, std::int64_t third);
  // The relaunch token for the updater copy; the engine's own version is empty.
  virtual std::wstring GetRelaunchArgs();
  // Starts the client; the engine's own version starts nothing and gives false.
  virtual bool LaunchMainExe();
  // Called when the list's package decisions are made, before the up-to-date
  // filter; does nothing here.
  virtual void OnUpdateListReady();

  // Resets the update state and asks the service what to update: an update type.
  int CheckUpdate();
  // The version check behind CheckUpdate (main thread, blocking): the local
  // test override, else the version request (a second attempt through the
  // public resolvers after 3 s), then the update list when the answer names a
  // newer release. kNothing, kUpdateInstalled, kUpdate, or a failure 5 to 9.
  int InitUpdate();
  // With "xml_url" of [General] set in the configuration file: that list
  // instead of the service (kUpdateInstalled for an installed product), else -1.
  int TryLocalUpdateList();
  // True when the configuration file's automatic-update marker is this
  // version's; in a test environment any other marker is replaced by it and
  // suppresses the update too.
  bool IsAutoUpdateSuppressed();
  // md5 of "launcher_<version>", upper-case hex.
  std::string VersionMarker() const;
  // Fetches the update list at `url` and parses it: kListUnavailable when
  // nothing came back (or, with publisher keys, its signature was refused),
  // kListError on an exception, else ParseUpdateList.
  int InitUpdateList(const std::string& url);

  // The publisher keys update lists must be signed with (the build setting's
  // comma-separated Base64 keys); empty: lists are not verified. Logs which
  // way it is. Call once, before the first check.
  void SetUpdatePublicKeys(const std::string& keys);
  // With publisher keys: fetches "<url>.sig" and checks that it signs exactly
  // `list` as a release of this product not older than the newest accepted
  // one; records a newer accepted version. False, with one ERROR line naming
  // the failed check, when the list must not be used. True without keys.
  // Main thread (network, configuration file).
  bool AcceptSignedList(const std::string& url, const std::string& list);
  // The newest release version a signature was accepted for on this
  // installation; none when missing or unreadable.
  std::optional<std::int64_t> AcceptedReleaseVersion() const;

  // Sends event 1000 and starts the worker thread on the update list: the
  // one the version check of this process left (first call after an update
  // was found), else the list fetched and filtered again from the update-list
  // URL. False (no worker) when nothing is to download. Waits for an earlier
  // worker first.
  bool StartUpdateWorker();
  // Unpacks the downloaded package `name` into `destination`.
  bool ExtractPackage(const std::wstring& name, const std::wstring& destination);
  // Writes the gray-release state after an update.
  void SetGrayState(int value);

  // The update list (main thread only, before a worker runs). Each appends to
  // the list what it keeps; the engine empties it before every check.
  // Parses an update-list document (any encoding the document declares or
  // its byte-order mark shows): kNothing or kUpdate after the package
  // decisions and the up-to-date filter, or kListNotXml / kListError.
  int ParseUpdateList(const std::string& document);
  // Appends the kept items of one section ("ZipFiles" or "Product"): 0, or
  // kListNotXml / kListError. Items without a usable name, digest, address
  // or size, and names that are absolute or climb out with "..", are skipped
  // (WARN).
  int FormatUpdateList(const std::string& document, const char* section);
  // Legacy copies of runtime files at the root of the launcher's drive exist
  // only on Windows installations; on Linux this touches nothing.
  void RemoveLegacyRuntimeFiles();
  // True when the runtime directory holds at least one file (recorded in the
  // runtime inventory); an empty one is removed.
  bool ScanRuntimeDir();
  // Whole package or single files, for the runtime part and the product part.
  void SelectRuntimePackage();
  void SelectProductPackage();
  // Drops the entries whose target already has the listed digest (or the one
  // the client recorded in "hot_update"), sums the rest into the total bytes,
  // writes "CustomModulePath": kUpdate when anything is left, else kNothing.
  // Targets are hashed on several threads; the result is as if in list order.
  // Digests come from the digest cache (digest_cache.h) for files whose
  // identity is unchanged, except when an update is due: then every file it
  // would skip is read again first.
  int FilterUpToDate();
  // The current digest of each entry's target (empty when it cannot be
  // read), in list order, through the digest cache; updates the cache.
  std::vector<std::wstring> TargetDigests() const;
  // True when `digest` is the entry's listed digest or its "hot_update" one.
  bool IsUpToDate(const UpdateEntry& entry, const std::wstring& digest) const;
  // True when "hot_update" records `digest` for the file `name`.
  bool IsHotUpdated(const std::wstring& name, const std::wstring& digest) const;
  // Where an entry's download lands: the update directory and its name.
  std::wstring DownloadPath(const UpdateEntry& entry) const;
  // Asks a running worker to stop at its next file and waits for it, then
  // clears the event, the byte counters and the update list, and notes the
  // install's generation (ReadInstallGeneration) that the next list sees.
  void ResetUpdateState();

  std::string GetUpdateText() const { return update_text_; }
  // True when the pending list names the running executable's file name or
  // "product.zip" (ignoring case): the update replaces the launcher itself.
  bool IsSelfUpdate() const;
  // True for the update types that say the check or the list failed (5 to 9).
  static bool IsFailureResult(int update_type);
  // True while "flag" of "Install" in the configuration file reads as 0.
  bool IsFirstInstall() const;
  bool HasRuntimeDir() const { return !runtime_dir_.empty(); }
  // Deletes the updater copy (allowed while it runs; nothing when missing).
  void DeleteUpdaterCopy() const;

  // Removes the side files of interrupted writers (platform/atomic_file_writer,
  // ".<name>.tmp-XXXXXX", regular files of ours) below the launcher and runtime
  // directories. Only while no worker holds the install lock, which it holds
  // whenever it writes there; otherwise (or when the lock cannot be made)
  // nothing is removed. Touches the disk; main thread, before a worker runs.
  void RemoveStaleSideFiles();

  // How many updates have finished on this install (kept in the install lock
  // file of the update folder); 0 when none or unreadable. The worker updates
  // only while the install is still at the generation its list was filtered
  // under, so a launcher that waited for another one's update does not
  // install a second time.
  std::uint64_t ReadInstallGeneration() const;

  // Waits until a running worker has run to its end.
  void WaitForWorker();

  // Read-only views for the controller, the window and tests.
  int version() const { return version_; }
  int product_id() const { return product_id_; }
  int channel_id() const { return channel_id_; }
  int retry_index() const { return retry_index_; }
  const std::string& product_type() const { return product_type_; }
  const std::string& app_id() const { return app_id_; }
  const std::string& busi_type() const { return busi_type_; }
  const std::string& base_channel() const { return base_channel_; }
  const std::wstring& launcher_dir() const { return launcher_dir_; }
  const std::wstring& update_dir() const { return update_dir_; }
  const std::wstring& config_file() const { return config_file_; }
  const std::wstring& updater_copy_path() const { return updater_copy_path_; }
  const std::wstring& own_path() const { return own_path_; }
  const std::wstring& runtime_dir() const { return runtime_dir_; }
  const std::wstring& client_launcher_name() const { return client_launcher_name_; }
  const std::vector<UpdateEntry>& update_list() const { return update_list_; }
  const std::string& update_list_url() const { return update_list_url_; }
  int gray_update() const { return gray_update_; }
  int last_event() const { return last_event_; }
  std::int64_t total_bytes() const { return total_bytes_; }
  std::int64_t finished_bytes() const { return finished_bytes_; }

 protected:
  // Fields the derived controller reads and writes directly.
  std::string update_text_;        // release notes (UTF-8)
  std::int32_t gray_update_ = 0;   // 1 for a gray (staged) release
  std::string update_list_url_;
  std::int32_t last_event_ = -1;
  std::int64_t total_bytes_ = 0;
  std::int64_t finished_bytes_ = 0;
  std::wstring updater_copy_path_;
  std::vector<UpdateEntry> update_list_;

 private:
  std::vector<std::wstring> runtime_inventory_;
  std::int32_t version_ = 0;
  std::int32_t product_id_ = 0;
  std::int32_t channel_id_ = 0;
  std::string app_id_;
  std::string busi_type_;
  std::string base_channel_;
  std::int32_t retry_index_ = 0;
  std::wstring launcher_dir_;
  std::wstring update_dir_;
  std::wstring config_file_;
  std::wstring own_path_;
  std::wstring runtime_dir_;
  std::wstring client_launcher_name_;
  std::string product_type_;
  kx_common::CurlDownloader downloader_;
  std::vector<std::string> update_keys_;  // raw publisher keys
  bool verify_lists_ = false;              // keys were configured (even if none is usable)
  // The worker downloads up to kDownloadLanes files at once; lane 0 uses
  // downloader_, the others these.
  std::array<kx_common::CurlDownloader, kDownloadLanes - 1> extra_downloaders_;
  std::uint64_t install_generation_ = 0;  // see ReadInstallGeneration
  std::jthread worker_;
  // True from a version check that found an update until the next worker
  // starts on its list or the state is reset.
  bool list_from_check_ = false;

  // GETs an update list or its signature document (no headers, 5 s): the
  // body's byte count, 0 when nothing came back.
  int FetchListDocument(const std::string& url, std::string& body);
  // The worker's body: download phase, then install phase.
  void UpdateThread(std::stop_token stop);
  // Downloads every entry into the update directory (several at once),
  // reporting in list order; false after a failure (event 1001 sent) or a
  // stop.
  bool DownloadAll(std::stop_token stop);
  // Installs the downloaded entries in list order; false after a failure
  // (event 1001 sent).
  bool InstallAll();
  kx_common::CurlDownloader& Downloader(std::size_t lane);
  // Ends every running download at its next progress call.
  void StopDownloads();
};

// The downloader's progress callback: event 1000 with the file's size, the
// bytes it holds and the speed, sent to the engine `user` (when not null).
void forward_download_progress(void* user, std::int64_t total, std::int64_t received, std::int64_t speed);
