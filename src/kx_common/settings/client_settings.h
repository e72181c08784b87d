#pragma once
// The launcher's process-wide settings store: which environment it talks to
// (the launch mode of "client.ini"), the product value of "config/config.ini",
// the net-bar data of the pin file "pin.dat", the client identity, and the
// service URLs and signed request headers built from them. The entry loads it
// once on the main thread before any other thread runs; afterwards it is only
// read, and every getter may be called from any thread. Nothing here fails
// visibly: missing or broken files give the documented defaults.

#include <cstdint>
#include <string>
#include <vector>

namespace kx_common {

class ClientSettings {
 public:
  // The process's one store, created on the first call (thread-safe) and
  // destroyed at exit.
  static ClientSettings& Instance();

  // A store in its unloaded state: launch mode 0, product value 1, empty
  // net-bar texts, net-bar flag "0". The program uses Instance(); tests may
  // build their own.
  ClientSettings();

  // Reads the settings files in the directory of `module`'s file (any address
  // inside a loaded module; nullptr = the running executable) and stores
  // `net_bar_flag`. Reads the disk; replaces everything an earlier load set.
  void Load(const std::string& net_bar_flag, const void* module = nullptr);
  // The same from an explicit launcher directory (no trailing separator).
  void LoadFromDir(const std::string& net_bar_flag, const std::wstring& dir);

  // Identity. The net-bar pair when the text is exactly "1", else the default.
  std::string GetAppId(const std::string& net_bar_flag) const;
  std::string GetBusiType(const std::string& net_bar_flag) const;
  int GetReqChannel(const std::string& net_bar_flag) const;  // always 3

  const std::string& GetNetBarName() const { return net_bar_name_; }
  const std::string& GetNetBarCode() const { return net_bar_code_; }
  const std::string& GetNetBarFlag() const { return net_bar_flag_; }
  std::int32_t GetLaunchMode() const { return launch_mode_; }
  bool IsTestEnvironment() const { return launch_mode_ > 0; }
  bool IsProductValueOne() const { return product_value_ == 1; }

  // Service base URL (ends with "/"). Net-bar flag "1": the net-bar URL of the
  // environment. Launch mode 1 or 2: that test environment's URL. Otherwise
  // production entry [retry_index], or the production default when the index
  // is 5 or more (or negative).
  std::string GetBaseUrl(int retry_index) const;
  // GetBaseUrl + the version-check path (the net-bar path for flag "1").
  std::string GetVersionUrl(int retry_index) const;
  // GetBaseUrl(0) + the channel-package path.
  std::string GetChannelPackageUrl() const;
  // The analytics collector URL: the test project in a test environment (any
  // launch mode above 0), else the net-bar collector for flag "1", else the
  // production project.
  std::string GetAnalyticsUrl() const;

  // The signed header block for `header_mode` ("1" net-bar, "2" the third
  // identity, anything else the default identity), stamped with the current
  // time in milliseconds. Lines joined by "\r\n", no line break at the end.
  // A net-bar code holding a line break is sent as an empty "pingCode:".
  std::string BuildSignedHeaders(const std::string& header_mode) const;
  // The same block for a given millisecond time stamp.
  std::string BuildSignedHeaders(const std::string& header_mode, std::int64_t timestamp_ms) const;

 private:
  std::vector<std::string> base_urls_;
  std::int32_t launch_mode_ = 0;
  std::int32_t product_value_ = 1;
  std::string net_bar_code_;
  std::string net_bar_name_;
  std::string net_bar_flag_ = "0";
};

namespace settings_helper {

// The launcher's configuration file in `launcher_dir` (no trailing
// separator): "<dir>/config/config.ini", the one spelling that serves both
// the settings store and the update engine. No disk access.
std::wstring config_file_path(const std::wstring& launcher_dir);

}  // namespace settings_helper

}  // namespace kx_common
