#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "kx_common/other/path_helper.h"
#include "kx_common/other/string_helper.h"
#include "support/temp_dir.h"

namespace ph = kx_common::path_helper;

TEST(PathParts, BackslashCountsFirstThenSlash) {
  struct Case { const wchar_t* path; const wchar_t* dir; const wchar_t* file; const wchar_t* base; };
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
    EXPECT_EQ(ph::get_file_name_part(kx_common::string_helper::wide_to_ansi(c.path)),
              kx_common::string_helper::wide_to_ansi(c.file))
        << c.path;
    EXPECT_EQ(ph::get_base_name(c.path), c.base) << c.path;
  }
}

TEST(PathParts, NativeSeparators) {
  EXPECT_EQ(ph::to_native_separators(L"runtime\\bin\\a.dll"), L"runtime/bin/a.dll");
  EXPECT_EQ(ph::to_native_separators(L"plain.txt"), L"plain.txt");
}

TEST(ModulePaths, ExecutableDirectoryHasNoTrailingSeparator) {
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(ph::get_module_dir(), exe.parent_path().wstring());
  EXPECT_EQ(ph::get_module_dir(nullptr), ph::get_module_dir());
  EXPECT_EQ(ph::get_exe_file_name(), exe.filename().wstring());
  EXPECT_EQ(ph::get_exe_file_name_ansi(), exe.filename().string());
  // An address inside the executable names the same file.
  EXPECT_EQ(ph::get_module_dir(reinterpret_cast<const void*>(&ph::get_dir_part)),
            exe.parent_path().wstring());
}

TEST(ModulePaths, AnAddressInASharedLibraryNamesThatLibrary) {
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
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) ::setenv(name_, old_.c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace

TEST(SpecialFolders, FollowXdgWithoutTrailingSeparators) {
  ScopedEnv home("HOME", "/home/tester");
  ScopedEnv config("XDG_CONFIG_HOME", "/nonexistent-config");
  {
    ScopedEnv data("XDG_DATA_HOME", "/data/home/");
    EXPECT_EQ(ph::get_local_app_data_dir(), L"/data/home");
  }
  {
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(ph::get_local_app_data_dir(), L"/home/tester/.local/share");
  }
  EXPECT_EQ(ph::get_desktop_dir(), L"/home/tester/Desktop");
  {
    ScopedEnv dirs("XDG_DATA_DIRS", "/usr/share/:/usr/local/share");
    EXPECT_EQ(ph::get_common_desktop_dir(), L"/usr/share/applications");
  }
  {
    ScopedEnv dirs("XDG_DATA_DIRS", nullptr);
    EXPECT_EQ(ph::get_common_desktop_dir(), L"/usr/local/share/applications");
  }
}

TEST(SpecialFolders, DesktopComesFromTheUserDirsFile) {
  test_support::TempDir dir("paths");
  dir.write("user-dirs.dirs",
            "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
            "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
  ScopedEnv home("HOME", "/home/tester");
  ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
  EXPECT_EQ(ph::get_desktop_dir(), L"/home/tester/桌面");
  dir.write("user-dirs.dirs", "XDG_DESKTOP_DIR=\"/srv/shared desk/\"\n");
  EXPECT_EQ(ph::get_desktop_dir(), L"/srv/shared desk");
}
