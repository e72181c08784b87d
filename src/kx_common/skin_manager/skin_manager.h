#pragma once
// Channel branding: the channel's package configuration from the service, the
// two skin packages in "res" ("skinex.zip" for the launcher's windows,
// "skinun.zip" for the install program), the logo taken out of them, and the
// desktop shortcut with its icon. The controller's branding step makes one
// SkinManager per start and calls, on the main thread before any window:
//
//   SkinManager skin;
//   skin.SetChannelData(branding_request_json, display_name);
//   if (channel branding switch on) { skin.LoadSkin(); skin.CreateChannelShortcut(); }
//   else skin.CreateLocalShortcut();
//
// (RunBrandingStep does exactly that with the build's switch.) Requests are
// synchronous with 5-second limits; the disk is changed only through complete
// files (a stored package is replaced by a finished download, never
// truncated). No failure stops the launch: each is logged and the step goes on.

#include <cstdint>
#include <string>
#include <vector>

namespace kx_common {
class ClientSettings;
}

// Where the skin manager works. Current() describes the running launcher;
// tests point every place at temporary directories and a loopback service.
struct SkinEnvironment {
  std::wstring launcher_dir;    // no trailing separator
  std::wstring executable;      // the shortcut's target
  std::wstring user_desktop;    // the user's desktop folder
  std::wstring common_desktop;  // the all-users launcher folder (created when missing)
  // The folders menus read entries from, the winning one first; where the
  // entry that `make install` lays is looked for.
  std::vector<std::wstring> menu_dirs;
  // Service settings (nullptr: ClientSettings::Instance()).
  const kx_common::ClientSettings* settings = nullptr;
  // The channel-package service URL without its query; empty: the settings'.
  std::string channel_package_url;

  static SkinEnvironment Current();
};

// The file name of the menu entry that `make install` lays (cmake/install.cmake).
inline constexpr wchar_t kInstalledMenuEntry[] = L"vora-launcher.desktop";

// Outside the kx_common namespace on purpose: log lines name their function
// ("SkinManager::LoadSkin").
class SkinManager {
 public:
  explicit SkinManager(SkinEnvironment environment = SkinEnvironment::Current());

  // Takes the branding request (JSON text: "version", "channel_name",
  // "busi_type", "product_type") and the product's display name, chooses the
  // channel configuration file, creates "res" when missing and reads the
  // configured shortcut name (at most 255 characters). Text that is not JSON
  // sets nothing, and then LoadSkin and the shortcut operations do nothing.
  void SetChannelData(const std::string& request_json, const std::wstring& display_name);

  // Asks the channel-package service for the configuration and, when it names
  // packages, fetches both. False only when the answer held a member of the
  // wrong type, which ends the exchange without any download.
  bool LoadSkin();

  // Reads a configuration answer into the package fields; true when it
  // carried package data. When no package is named afterwards, the stored
  // packages and logos are removed.
  bool ParseData(const std::string& body);

  // Stores the named package in "res" unless the stored file already has the
  // expected MD5. True when current, stored, or none is named; false when the
  // download failed or the service answered with an error page (the stored
  // package then stays as it was).
  bool DownloadUpdateSkin();
  bool DownloadInstallSkin();

  // Takes "logo.ico" out of a stored package and records a fresh copy of it
  // under a random name as [skin] "logo" in config/config.ini. Always true;
  // an unreadable package removes the logos.
  bool ExtractLogo(const std::wstring& package_path);

  // Whether the file's MD5 equals `md5` (hex, any case); false for a missing
  // file or an empty expectation.
  bool IsFileMd5Equal(const std::wstring& path, const std::string& md5) const;

  // The recorded logo copy ("res/<name>"), or empty.
  std::wstring GetSkinLogoPath() const;
  void RemoveLogo();
  void RemoveSkinPackages();

  // Lays the shortcut under the display name, with "res/<display name>.ico"
  // (a copy of "res/logo.ico") as its icon. Product type "1" does nothing.
  void CreateLocalShortcut();
  // Lays the shortcut under the service's name (or the display name) with the
  // recorded logo copy as icon, and records the name as [shortcut] "name" in
  // the channel configuration file. Product type "1" does nothing. Always true.
  bool CreateChannelShortcut();
  // Both lay no shortcut while the menus show the entry `make install` laid
  // for this executable (InstalledMenuEntry): a second entry would only show
  // the same program twice. A shortcut an earlier start laid is removed then.

  // The installed menu entry the menus show, when it starts this launcher's
  // executable: the first kInstalledMenuEntry along the menu folders. Empty
  // otherwise. Reads the disk.
  std::wstring InstalledMenuEntry() const;

  // Paths and fields, for the controller's logs and for tests.
  const std::wstring& resource_dir() const { return resource_dir_; }
  const std::wstring& channel_config_file() const { return channel_config_file_; }
  const std::wstring& configured_shortcut_name() const { return configured_shortcut_name_; }
  const std::wstring& service_shortcut_name() const { return service_shortcut_name_; }
  const std::wstring& logo_path() const { return logo_path_; }
  const std::string& update_package_url() const { return update_package_url_; }
  const std::string& install_package_url() const { return install_package_url_; }

 private:
  enum class Fetch { kCurrent, kStored, kNone, kNoAnswer, kErrorAnswer };
  Fetch FetchPackage(const std::string& url, const std::string& md5, const std::wstring& file,
                     bool check_no_such_key, std::string& body);
  std::wstring LinkFile(const std::wstring& desktop, const std::wstring& name) const;
  void CreateShortcut(const std::wstring& name, const std::wstring& icon) const;
  bool InstalledEntryStandsIn(const std::wstring& link) const;

  SkinEnvironment environment_;
  std::string product_type_;
  std::string channel_name_;
  std::wstring service_shortcut_name_;
  std::wstring default_shortcut_name_;
  std::wstring configured_shortcut_name_;
  std::wstring channel_config_file_;
  std::wstring resource_dir_;
  std::string update_package_url_;
  std::string update_package_md5_;
  std::string install_package_url_;
  std::string install_package_md5_;
  std::wstring display_name_;
  std::wstring logo_path_;
  std::wstring launcher_config_file_;
  std::string busi_type_;
  std::int32_t version_ = 0;
  bool answer_broken_ = false;
  bool has_request_ = false;
};

// The controller's whole branding step for a launcher that is not the
// updater copy: a SkinManager with the request and display name, the
// service-driven branding when `channel_branding_switch` is not "0" (as an
// integer), else the local shortcut.
void RunBrandingStep(const std::string& request_json, const std::wstring& display_name,
                     const char* channel_branding_switch,
                     SkinEnvironment environment = SkinEnvironment::Current());
