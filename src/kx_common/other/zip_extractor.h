#pragma once
// Unpacking ZIP archives (stored and deflated entries, minizip): whole update
// packages and single files such as a skin package's logo. Entry names use "\"
// or "/" between directories. Entries whose names are absolute or climb out of
// the destination with "..", and symbolic-link entries, are passed over and
// logged; nothing is ever written outside the destination. Each file is
// written to a temporary file beside its target and renamed over it, so a
// failure never leaves a half-written file in place of a good one. Modes:
// the one stored in the archive when present, else the replaced file's, else
// 0644; programs (ELF, "#!") executable; never writable by others.
// Touches the disk; one object belongs to one thread.

#include <cstddef>
#include <string>
#include <vector>

namespace kx_common {

class ZipExtractor {
 public:
  // What the last call did with the archive's entries.
  struct Summary {
    std::size_t written = 0;      // files written and directories made
    std::size_t passed_over = 0;  // unsafe names and symbolic links
    std::size_t failed = 0;       // entries that could not be read or written
  };

  // Unpacks every entry below `destination` (created with its parents when
  // missing). False when the archive is missing or cannot be opened or listed,
  // when its files need more space than the destination has free (nothing is
  // written then), or when an entry could not be read or written (the other
  // entries are still written); passed-over entries are not failures.
  bool ExtractAll(const std::wstring& archive, const std::wstring& destination);

  // Unpacks the entries whose stored names contain `wanted` (case-sensitive)
  // to `destination` + their names. True whenever the archive could be opened
  // and listed, also when nothing matched or an entry failed (logged); false
  // for a missing or unreadable archive.
  bool ExtractMatching(const std::wstring& archive, const std::wstring& wanted,
                       const std::wstring& destination);

  const Summary& last_summary() const { return summary_; }

 private:
  struct PendingFile;
  bool Extract(const std::wstring& archive, const std::string* wanted,
               const std::wstring& destination);
  void InstallPending(const std::string& archive_path, const std::string& destination,
                      std::vector<PendingFile>& pending);

  Summary summary_;
};

// The native relative path for a stored entry name ("\" becomes "/"), or
// empty when the name is empty, absolute (leading separator or drive letter)
// or has a ".." element. A trailing separator (a directory entry) is kept.
std::string safe_entry_path(const std::string& stored_name);

}  // namespace kx_common
