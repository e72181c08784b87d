// `cmake --install`: the launcher in a directory of its own, its command-line
// link, the tools, and a menu entry that starts the installed launcher, also
// when a package is staged with DESTDIR.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "build_settings.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

int run(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) output.append(buffer, n);
  int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool executable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) == 0111;
}

}  // namespace

TEST(Install, PutsTheLauncherToolsAndMenuEntryBelowThePrefix) {
  const fs::path build = test_support::build_dir();
  if (!fs::exists(build / "bin/divedezavaduded.exe")) GTEST_SKIP() << "the launcher is not built";
  test_support::TempDir dir("vora-install");
  struct Case {
    const char* what;
    std::string prefix;   // as passed to --prefix
    std::string destdir;  // staging root, empty for a direct installation
  };
  for (const Case& c : {Case{"direct", (dir.path() / "home/.local").native(), ""},
                        Case{"staged", "/usr", (dir.path() / "stage").native()}}) {
    SCOPED_TRACE(c.what);
    std::string output;
    const std::string env = c.destdir.empty() ? "" : "DESTDIR='" + c.destdir + "' ";
    ASSERT_EQ(run(env + "cmake --install '" + build.native() + "' --prefix '" + c.prefix + "'", output), 0) << output;
    // scripts/install-deps installs a CJK font: nothing to warn about.
    EXPECT_EQ(output.find("No installed font covers Chinese"), std::string::npos) << output;
    const fs::path root = fs::path(c.destdir.empty() ? c.prefix : c.destdir + c.prefix);

    EXPECT_TRUE(executable(root / "lib/vora/divedezavaduded.exe"));
    for (const char* tool : {"vora-release", "vora-logcat"}) EXPECT_TRUE(executable(root / "bin" / tool)) << tool;
    EXPECT_FALSE(fs::exists(root / "bin/runvane.exe"));  // the stand-in client is no part of an installation
    // The link is relative, so a staged tree still points at its own launcher.
    EXPECT_EQ(fs::read_symlink(root / "bin/vora-launcher"), "../lib/vora/divedezavaduded.exe");
    EXPECT_TRUE(fs::equivalent(root / "bin/vora-launcher", root / "lib/vora/divedezavaduded.exe"));

    const std::string entry = test_support::read_file(root / "share/applications/vora-launcher.desktop");
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
    // Exec names where the launcher runs from, never the staging directory.
    EXPECT_NE(entry.find("\nExec=\"" + c.prefix + "/lib/vora/divedezavaduded.exe\"\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("@"), std::string::npos) << entry;  // every placeholder filled
    // The entry names the icon the theme now holds, and the class the
    // launcher's windows carry, so taskbars show them under it.
    EXPECT_NE(entry.find("\nIcon=vora-launcher\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nStartupWMClass=" + std::string(build_settings::kWindowClass) + "\n"), std::string::npos)
        << entry;
    for (unsigned size : {48u, 64u, 128u, 256u}) {
      const std::string side = std::to_string(size);
      const fs::path icon = root / "share/icons/hicolor" / (side + "x" + side) / "apps/vora-launcher.png";
      const std::string png = test_support::read_file(icon);
      ASSERT_GT(png.size(), 24u) << icon;
      EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << icon;
      // The header's width (bytes 16 to 19, big-endian) is the folder's size.
      const auto byte = [&](int i) { return static_cast<unsigned>(static_cast<unsigned char>(png[i])); };
      EXPECT_EQ(byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19), size) << icon;
    }
  }
}

// On a machine where no font covers Chinese (here: a fontconfig
// configuration without any font directory), the installer is told which
// packages provide one; the installation itself goes ahead.
TEST(Install, WarnsWhenNoFontCoversChinese) {
  const fs::path build = test_support::build_dir();
  if (!fs::exists(build / "bin/divedezavaduded.exe")) GTEST_SKIP() << "the launcher is not built";
  test_support::TempDir dir("vora-install-fonts");
  const fs::path conf = dir.write("fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
  const fs::path prefix = dir.path() / "prefix";
  std::string output;
  ASSERT_EQ(run("FONTCONFIG_FILE='" + conf.native() + "' cmake --install '" + build.native() + "' --prefix '" +
                    prefix.native() + "'",
                output),
            0)
      << output;
  EXPECT_NE(output.find("No installed font covers Chinese"), std::string::npos) << output;
  EXPECT_NE(output.find("fonts-wqy-microhei"), std::string::npos) << output;
  EXPECT_TRUE(executable(prefix / "lib/vora/divedezavaduded.exe"));
}
