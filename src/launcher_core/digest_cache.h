#pragma once
// The up-to-date filter's memory of digests it has computed: for each target
// path, the file's identity (platform/file_identity.h) when its MD5 was taken,
// and that MD5. A file whose identity still matches need not be read again.
// The cache is an optimisation only: whatever it holds, a file whose identity
// differs, a missing entry, or a cache file that is absent, unreadable, of
// another format, too large, damaged or written for another install directory
// all mean "hash the file". The file lives in the install's "config" folder
// and is replaced atomically. One cache belongs to one thread, except that
// Lookup may run on several threads at once while nothing else runs.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_identity.h"

class DigestCache {
 public:
  static constexpr int kFormatVersion = 1;
  // A cache file larger than this is not read (about 400 000 entries).
  static constexpr std::int64_t kMaxFileBytes = 64ll * 1024 * 1024;

  // `file` is the cache file, `install_dir` the launcher directory it belongs
  // to (both without a trailing separator). Touches nothing.
  DigestCache(std::wstring file, std::wstring install_dir);

  // Where an install keeps its cache: "config/digests.cache" below it.
  static std::wstring PathFor(const std::wstring& install_dir);

  // Reads the cache file. False, with an empty cache, when it is absent,
  // unreadable, larger than kMaxFileBytes, of another format version,
  // damaged, or written for another install directory (another path, or the
  // same path now naming another directory).
  bool Load();

  // When every listed file was last hashed (nanoseconds since the epoch), 0
  // when unknown.
  std::int64_t full_pass_ns() const { return full_pass_ns_; }
  void SetFullPass(std::int64_t ns);

  // The cached digest (upper-case hex) of `path` (native path) when
  // `identity` equals the recorded one, else empty.
  std::wstring Lookup(const std::string& path, const platform::FileIdentity& identity) const;
  // Records the digest of `path` taken while it had `identity`.
  void Record(const std::string& path, const platform::FileIdentity& identity, const std::wstring& digest);
  // Drops what is known of `path` (a file that is gone or no longer regular).
  void Forget(const std::string& path);

  // Drops every entry whose path is not among `paths`.
  void KeepOnly(const std::vector<std::string>& paths);

  std::size_t size() const { return entries_.size(); }

  // Writes the cache file when anything changed since Load or the last Save;
  // true when the file on disk now holds this cache. Touches the disk.
  bool Save();

 private:
  struct Entry {
    platform::FileIdentity identity;
    std::string digest;  // 32 upper-case hex characters
  };

  std::string Serialise() const;
  bool Parse(const std::string& text);

  std::string file_;
  std::string install_dir_;
  std::unordered_map<std::string, Entry> entries_;
  std::int64_t full_pass_ns_ = 0;
  bool changed_ = false;
};
