#pragma once
// Where a window's layout and images come from: a ZIP package in memory (a
// resource embedded in the program) or on disk, or a plain folder. Entry
// names are matched ignoring case, with "\" read as "/". Reading touches the
// disk only for packages and folders on disk. Objects are used by the UI
// thread; the process-wide module instance may be set before any window exists.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace uikit {

// The resource types a window may name, with their well-known numbers.
enum class ResourceType : int {
  kFile = 1,         // loose files in a folder
  kZip = 2,          // a ZIP file on disk: folder + ZIP name
  kResource = 3,     // (not offered: layouts are never loose resources here)
  kZipResource = 4,  // a ZIP embedded in the program: resource id of type "ZIPRES"
};

// Blobs the program carries inside its executable, by type name and id.
class ModuleInstance {
 public:
  void AddResource(const std::wstring& type, int id, std::span<const std::uint8_t> bytes);
  // The blob, or nothing when the program has none of that type and id.
  std::optional<std::span<const std::uint8_t>> FindResource(const std::wstring& type, int id) const;

 private:
  std::map<std::pair<std::wstring, int>, std::span<const std::uint8_t>> resources_;
};

// Read access to one package.
class ResourcePackage {
 public:
  virtual ~ResourcePackage() = default;
  // The whole entry; nothing when it is missing, encrypted, damaged or over
  // the size limit (each logged at ERROR).
  virtual std::optional<std::string> Read(const std::wstring& name) const = 0;
  // Where it came from, for log lines.
  virtual std::wstring Describe() const = 0;

  // A ZIP held in memory; `bytes` must outlive the package. Empty when the
  // bytes are not a ZIP archive.
  static std::shared_ptr<ResourcePackage> OpenZipInMemory(std::span<const std::uint8_t> bytes,
                                                          const std::wstring& description);
  // A ZIP file. Empty when it cannot be opened as a ZIP archive.
  static std::shared_ptr<ResourcePackage> OpenZipFile(const std::wstring& path);
  // A folder of loose files (`folder` ends with a separator or not).
  static std::shared_ptr<ResourcePackage> OpenFolder(const std::wstring& folder);
};

// Entries larger than this are refused (a damaged or hostile archive must not
// exhaust memory); the launcher's largest image is far below it.
inline constexpr std::uint64_t kMaxEntryBytes = 64ull * 1024 * 1024;

}  // namespace uikit
