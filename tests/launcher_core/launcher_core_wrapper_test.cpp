/*
 * Checks the engine's setup and its small state queries. Init reads a JSON settings document and a
 * launcher directory. It derives the update, config and updater-copy paths from that directory,
 * creates the config, update and runtime directories, and deletes a leftover updater copy. A text
 * that is not a JSON object leaves the engine and the disk as they were. The Engine subclass
 * reopens protected members, so a test can seed the update list and byte counters directly before
 * calling IsSelfUpdate or ResetUpdateState.
 */
#include "launcher_core/launcher_core_wrapper.h"

#include <gtest/gtest.h>

#include "kx_common/settings/ini_store.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// The engine with access to its protected state, as the controller has.
class Engine : public LauncherCoreWrapper {
 public:
  using LauncherCoreWrapper::update_list_;
  using LauncherCoreWrapper::total_bytes_;
  using LauncherCoreWrapper::finished_bytes_;
  using LauncherCoreWrapper::last_event_;
};

// A complete document with every member of the right type. The runtime path is the placeholder
// %RUNTIME%, and the launcher name is non-ASCII so the wide conversion is exercised.
const char kDocument[] = R"({
  "version": 1810, "product_id": 3, "channel_id": 3, "product_type": "0",
  "app_id": "app", "busi_type": "busi", "base_channel": "runvanevora",
  "vrlauncer_exe": "启动器.exe", "third_party_path": "%RUNTIME%"
})";

std::string document_with_runtime(const std::string& runtime) {
  std::string doc = kDocument;
  // Replaces the first placeholder, whose length is 9. The path goes in without JSON escaping, so
  // it must hold no quote or backslash; an empty string yields a document with the runtime
  // directory turned off.
  doc.replace(doc.find("%RUNTIME%"), 9, runtime);
  return doc;
}

TEST(EngineInit, ReadsTheDocumentAndPreparesItsDirectories) {
  TempDir dir("engine dir ü");
  const fs::path launcher = dir.path() / "app dir";
  fs::create_directories(launcher);
  dir.write("app dir/__update__.exe", "left over");
  // Several levels that do not exist yet, under a non-ASCII name, so Init must create the whole
  // chain.
  const fs::path runtime = dir.path() / "data 数据" / "deep" / "vora_cef";

  Engine engine;
  ASSERT_TRUE(engine.Init(document_with_runtime(runtime.string()), test_support::to_wide(launcher)));
  EXPECT_EQ(engine.version(), 1810);
  EXPECT_EQ(engine.product_id(), 3);
  EXPECT_EQ(engine.channel_id(), 3);
  EXPECT_EQ(engine.product_type(), "0");
  EXPECT_EQ(engine.app_id(), "app");
  EXPECT_EQ(engine.busi_type(), "busi");
  EXPECT_EQ(engine.base_channel(), "runvanevora");
  EXPECT_EQ(engine.retry_index(), 0) << "no retry_times: the first base URL";
  EXPECT_EQ(engine.client_launcher_name(), L"启动器.exe");
  EXPECT_EQ(engine.runtime_dir(), test_support::to_wide(runtime));
  EXPECT_TRUE(engine.HasRuntimeDir());

  const std::wstring base = test_support::to_wide(launcher);
  EXPECT_EQ(engine.launcher_dir(), base);
  EXPECT_EQ(engine.update_dir(), base + L"/update/");  // joins names without a separator
  EXPECT_EQ(engine.config_file(), base + L"/config/config.ini");
  EXPECT_EQ(engine.updater_copy_path(), base + L"/__update__.exe");
  // rfind at position 0 is a prefix test: the running program's path lies below the launcher
  // directory.
  EXPECT_EQ(engine.own_path().rfind(base + L"/", 0), 0u);
  EXPECT_TRUE(fs::is_directory(launcher / "config"));
  EXPECT_TRUE(fs::is_directory(launcher / "update"));
  EXPECT_TRUE(fs::is_directory(runtime));
  EXPECT_FALSE(fs::exists(launcher / "__update__.exe"));
  // -1 means no event reported yet; ResetUpdateState returns to it as well.
  EXPECT_EQ(engine.last_event(), -1);
}

TEST(EngineInit, BadDocumentsChangeNothing) {
  TempDir dir;
  for (const char* text : {"", "not json", "[1, 2]", "42"}) {
    Engine engine;
    EXPECT_FALSE(engine.Init(text, dir.wide())) << text;
    EXPECT_EQ(engine.version(), 0);
    EXPECT_EQ(engine.launcher_dir(), L"");
  }
  // None of the failed Init calls created a directory or file.
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // Members of another type read like absent ones; an empty runtime path
  // turns the runtime directory off.
  Engine engine;
  ASSERT_TRUE(engine.Init(R"({"version": "1810", "product_id": 3.5, "app_id": 7, "retry_times": 2,
                              "third_party_path": ""})",
                          dir.wide()));
  EXPECT_EQ(engine.version(), 0);
  EXPECT_EQ(engine.product_id(), 0);
  EXPECT_EQ(engine.app_id(), "");
  EXPECT_EQ(engine.retry_index(), 2);
  EXPECT_FALSE(engine.HasRuntimeDir());
}

TEST(EngineState, FirstInstallFollowsTheInstallFlag) {
  TempDir dir;
  Engine engine;
  ASSERT_TRUE(engine.Init(document_with_runtime(""), dir.wide()));
  // Only a flag set to 1 ends the first install; a missing file or a missing section both count as
  // a first install.
  EXPECT_TRUE(engine.IsFirstInstall()) << "no configuration file";
  dir.write("config/config.ini", "[General]\nCustomModulePath=0\n");
  EXPECT_TRUE(engine.IsFirstInstall()) << "no Install section";
  ASSERT_TRUE(kx_common::ini_helper::write_string(engine.config_file(), L"Install", L"flag", L"1"));
  EXPECT_FALSE(engine.IsFirstInstall());
  // After 0 is written under differently cased section and key names, the check flips back, so
  // case does not tell these names apart.
  ASSERT_TRUE(kx_common::ini_helper::write_string(engine.config_file(), L"install", L"FLAG", L"0"));
  EXPECT_TRUE(engine.IsFirstInstall());
}

TEST(EngineState, FailureResultsAreFiveToNine) {
  // Runs from -1 to 10, so both ends of the range and the values just outside it are checked.
  for (int type = -1; type <= 10; ++type)
    EXPECT_EQ(LauncherCoreWrapper::IsFailureResult(type), type >= 5 && type <= 9) << type;
}

TEST(EngineState, SelfUpdateWhenTheListNamesTheLauncherOrTheProductPackage) {
  TempDir dir;
  Engine engine;
  ASSERT_TRUE(engine.Init(document_with_runtime(""), dir.wide()));
  // The running program's file name, taken after the last slash.
  const std::wstring own = engine.own_path().substr(engine.own_path().rfind(L'/') + 1);
  auto entry = [](std::wstring name) {
    UpdateEntry e;
    e.name = std::move(name);
    e.size = 1;
    return e;
  };
  engine.update_list_ = {entry(L"runvane.exe"), entry(L"res/skin.zip")};
  EXPECT_FALSE(engine.IsSelfUpdate());
  // An upper-case package name still counts; the upper-cased own name below shows the comparison
  // ignores case.
  engine.update_list_.push_back(entry(L"PRODUCT.ZIP"));
  EXPECT_TRUE(engine.IsSelfUpdate());
  std::wstring upper = own;
  for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  engine.update_list_ = {entry(upper)};
  EXPECT_TRUE(engine.IsSelfUpdate());
}

TEST(EngineState, ResetClearsTheListAndCounters) {
  TempDir dir;
  Engine engine;
  ASSERT_TRUE(engine.Init(document_with_runtime(""), dir.wide()));
  engine.update_list_.push_back(UpdateEntry{});
  engine.total_bytes_ = 10;
  engine.finished_bytes_ = 5;
  engine.last_event_ = 1001;
  engine.ResetUpdateState();
  EXPECT_TRUE(engine.update_list().empty());
  EXPECT_EQ(engine.total_bytes(), 0);
  EXPECT_EQ(engine.finished_bytes(), 0);
  EXPECT_EQ(engine.last_event(), -1);
}

}  // namespace
