/*
 * Checks the path helpers on Linux. They split a path into its directory, file name and base name,
 * turn backslashes into slashes, find the running executable or the module that holds an address,
 * and pick per-user folders from the XDG variables and the user-dirs file. Tests that depend on
 * the environment set it through ScopedEnv, which restores each variable when its scope ends.
 * Nested blocks drop an inner value before the next block sets its own, so cases cannot leak into
 * one another.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "kx_common/other/path_helper.h"
#include "kx_common/other/string_helper.h"
#include "support/temp_dir.h"

namespace ph = kx_common::path_helper;

// The table shows how the split point is found: the last backslash is looked for first, and a
// slash is used only when there is no backslash. Trace "C:\\dir/sub/file.txt": its one backslash
// follows "C:", so the directory is "C:\\" and the file part keeps both later slashes, giving
// "dir/sub/file.txt".
TEST(PathParts, BackslashCountsFirstThenSlash) {
  struct Case { const wchar_t* path; const wchar_t* dir; const wchar_t* file; const wchar_t* base; };
  // The rules the rows pin down. A path with no separator yields three empty parts, not the whole
  // string as the file. A trailing separator leaves the file and base empty. The base name stops
  // at the first dot, so "my.tool.exe" gives "my".
  const Case cases[] = {
      {L"launcher.exe", L"", L"", L""},  // no separator: both parts empty
      {L"C:\\dir\\launcher.exe", L"C:\\dir\\", L"launcher.exe", L"launcher"},
      {L"C:/dir/launcher.exe", L"C:/dir/", L"launcher.exe", L"launcher"},
      {L"C:\\dir/sub/file.txt", L"C:\\", L"dir/sub/file.txt", L"dir/sub/file"},
      {L"a/b\\c/d", L"a/b\\", L"c/d", L"c/d"},
      {L"C:\\x\\y.txt", L"C:\\x\\", L"y.txt", L"y"},
      {L"C:\\app\\my.tool.exe", L"C:\\app\\", L"my.tool.exe", L"my"},
      {L"/opt/vora/divedezavaduded.exe", L"/opt/vora/", L"divedezavaduded.exe", L"divedezavaduded"},
      {L"/opt/vora/", L"/opt/vora/", L"", L""},
      {L"/opt/README", L"/opt/", L"README", L"README"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ph::get_dir_part(c.path), c.dir) << c.path;
    EXPECT_EQ(ph::get_file_name_part(std::wstring(c.path)), c.file) << c.path;
    // The narrow overload is fed the ANSI form of the same path, so both overloads must split at
    // the same place.
    EXPECT_EQ(ph::get_file_name_part(kx_common::string_helper::wide_to_ansi(c.path)),
              kx_common::string_helper::wide_to_ansi(c.file))
        << c.path;
    EXPECT_EQ(ph::get_base_name(c.path), c.base) << c.path;
  }
}

TEST(PathParts, NativeSeparators) {
  // Only backslashes are rewritten; a name without any passes through unchanged.
  EXPECT_EQ(ph::to_native_separators(L"runtime\\bin\\a.dll"), L"runtime/bin/a.dll");
  EXPECT_EQ(ph::to_native_separators(L"plain.txt"), L"plain.txt");
}

TEST(ModulePaths, ExecutableDirectoryHasNoTrailingSeparator) {
  // /proc/self/exe is the kernel's link to the running binary. Its parent_path has no trailing
  // slash, which is the form get_module_dir must return.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(ph::get_module_dir(), exe.parent_path().wstring());
  // A null address means the executable itself, so it must equal the no-argument form.
  EXPECT_EQ(ph::get_module_dir(nullptr), ph::get_module_dir());
  EXPECT_EQ(ph::get_exe_file_name(), exe.filename().wstring());
  EXPECT_EQ(ph::get_exe_file_name_ansi(), exe.filename().string());
  // An address inside the executable names the same file.
  EXPECT_EQ(ph::get_module_dir(reinterpret_cast<const void*>(&ph::get_dir_part)),
            exe.parent_path().wstring());
}

TEST(ModulePaths, AnAddressInASharedLibraryNamesThatLibrary) {
  // The address of getpid is looked up in the global symbol scope. The directory found for it must
  // be absolute, differ from the executable's, and hold a file whose name starts with "libc.so".
  const void* in_libc = dlsym(RTLD_DEFAULT, "getpid");
  ASSERT_NE(in_libc, nullptr);
  const std::wstring dir = ph::get_module_dir(in_libc);
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.front(), L'/');
  EXPECT_NE(dir, ph::get_module_dir());
  bool has_libc = false;
  for (auto& entry : std::filesystem::directory_iterator(std::filesystem::path(dir)))
    has_libc = has_libc || entry.path().filename().string().rfind("libc.so", 0) == 0;
  EXPECT_TRUE(has_libc) << std::filesystem::path(dir);
}

namespace {

// Sets an environment variable for one scope and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a std::string because the pointer from getenv may be
    // overwritten by the setenv below. had_ keeps "unset" apart from "set to an empty value".
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    // A null value means the variable is removed for the scope.
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    // Restores the earlier state exactly, removing the variable again if it was absent before.
    if (had_) ::setenv(name_, old_.c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every use here passes a string
  // literal.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace

TEST(SpecialFolders, FollowXdgWithoutTrailingSeparators) {
  ScopedEnv home("HOME", "/home/tester");
  // Points the config folder at a path that does not exist, so no user-dirs file is found and the
  // desktop falls back to $HOME/Desktop.
  ScopedEnv config("XDG_CONFIG_HOME", "/nonexistent-config");
  {
    ScopedEnv data("XDG_DATA_HOME", "/data/home/");
    // A trailing slash in XDG_DATA_HOME is dropped: "/data/home/" gives "/data/home".
    EXPECT_EQ(ph::get_local_app_data_dir(), L"/data/home");
  }
  {
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(ph::get_local_app_data_dir(), L"/home/tester/.local/share");
  }
  EXPECT_EQ(ph::get_desktop_dir(), L"/home/tester/Desktop");
  {
    ScopedEnv data("XDG_DATA_HOME", "/data/home");
    // Each entry of XDG_DATA_DIRS gets "applications" appended after the data home's own. Trailing
    // slashes are dropped, the entry "relative" is left out, and the order given is kept.
    ScopedEnv dirs("XDG_DATA_DIRS", "/usr/share/:relative:/usr/local/share");
    EXPECT_EQ(ph::get_application_dirs(),
              (std::vector<std::wstring>{L"/data/home/applications", L"/usr/share/applications",
                                         L"/usr/local/share/applications"}));
  }
  {
    ScopedEnv data("XDG_DATA_HOME", "/data/home");
    // With XDG_DATA_DIRS unset, the defaults follow the data home, /usr/local/share before
    // /usr/share.
    ScopedEnv dirs("XDG_DATA_DIRS", nullptr);
    EXPECT_EQ(ph::get_application_dirs(),
              (std::vector<std::wstring>{L"/data/home/applications", L"/usr/local/share/applications",
                                         L"/usr/share/applications"}));
  }
}

// The shared applications folder is chosen only when it is a directory this user can write. In
// every other case the answer is the data home's applications folder, which is returned without
// being created.
TEST(SpecialFolders, AllUsersShortcutsGoWhereThisUserCanWrite) {
  test_support::TempDir dir("paths");
  ScopedEnv data("XDG_DATA_HOME", (dir.path() / "home data").c_str());
  // The temporary "shared" entry is listed first, ahead of /usr/share.
  ScopedEnv dirs("XDG_DATA_DIRS", ((dir.path() / "shared").string() + ":/usr/share").c_str());
  // No shared folder: the user's own menu (not created here).
  EXPECT_EQ(ph::get_common_desktop_dir(), dir.wide("home data/applications"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "home data"));
  // A file in its place is no folder either.
  dir.write("shared/applications", "");
  EXPECT_EQ(ph::get_common_desktop_dir(), dir.wide("home data/applications"));
  std::filesystem::remove(dir.path() / "shared/applications");
  // A shared folder this user may write is the designed place.
  std::filesystem::create_directories(dir.path() / "shared/applications");
  EXPECT_EQ(ph::get_common_desktop_dir(), dir.wide("shared/applications"));
  // One they may not write is not (root may write anything, so only others see this).
  std::filesystem::permissions(dir.path() / "shared/applications", std::filesystem::perms::owner_read |
                                                                      std::filesystem::perms::owner_exec);
  // Root ignores permission bits, so the unwritable case can only be checked as another user.
  if (::geteuid() != 0) {
    EXPECT_EQ(ph::get_common_desktop_dir(), dir.wide("home data/applications"));
  }
  // Gives write permission back so the folder can be removed afterwards.
  std::filesystem::permissions(dir.path() / "shared/applications", std::filesystem::perms::owner_all);
}

TEST(SpecialFolders, DesktopComesFromTheUserDirsFileReadAsWritten) {
  test_support::TempDir dir("paths");
  ScopedEnv home("HOME", "/home/tester");
  // XDG_CONFIG_HOME points at the temporary folder, so the user-dirs.dirs written there is the
  // file that is read.
  ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
  struct Case {
    const char* file;
    const wchar_t* desktop;
  };
  const Case cases[] = {
      {"# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n",
       L"/home/tester/桌面"},
      {"XDG_DESKTOP_DIR=\"/srv/shared desk/\"\r\n", L"/srv/shared desk"},
      {"  XDG_DESKTOP_DIR = \"$HOME\"\n", L"/home/tester"},
      {"XDG_DESKTOP_DIR=\"$HOME/a \\\"b\\\" \\$HOME\\\\c\"\n", L"/home/tester/a \"b\" $HOME\\c"},
      // The last valid line counts, as when a shell reads the file.
      {"XDG_DESKTOP_DIR=\"$HOME/one\"\nXDG_DESKTOP_DIR=\"$HOME/two\"\nXDG_DESKTOP_DIR=\"relative\"\n",
       L"/home/tester/two"},
      // Nothing else is expanded or run; such values are passed over.
      {"XDG_DESKTOP_DIR=\"$HOMEDIR/x\"\n", L"/home/tester/Desktop"},
      {"XDG_DESKTOP_DIR=\"$(rm -rf ~)/x\"\n", L"/home/tester/Desktop"},
      {"XDG_DESKTOP_DIR=\"/x/$USER\"\n", L"/home/tester/Desktop"},
      {"XDG_DESKTOP_DIR=$HOME/unquoted\n", L"/home/tester/Desktop"},
      {"XDG_DESKTOP_DIR=\"/x\" ; echo\n", L"/home/tester/Desktop"},
      {"XDG_DESKTOP_DIR=\"/unclosed\n", L"/home/tester/Desktop"},
      {"XDG_DESKTOP_DIRX=\"/other\"\n", L"/home/tester/Desktop"},
  };
  for (const Case& c : cases) {
    // The file is rewritten for each case; matching results show that get_desktop_dir reads the
    // file again on every call.
    dir.write("user-dirs.dirs", c.file);
    EXPECT_EQ(ph::get_desktop_dir(), c.desktop) << c.file;
  }
}
