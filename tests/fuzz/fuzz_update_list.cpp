// Fuzz target: the update list (LauncherCoreWrapper::ParseUpdateList) on a
// scratch installation, with the input as the list document. Whatever the
// document says, the result is one of the list's results, every kept entry
// has a size, a digest and an address, its target lies inside the
// installation or its runtime folder and its download inside the update folder, and the bytes to
// fetch add up to the kept entries' sizes (at most the largest 64-bit count).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "target_support.h"
#include "launcher_core/launcher_core_wrapper.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

fs::path normal(const std::wstring& path) { return test_support::from_wide(path).lexically_normal(); }

struct Installation {
  fs::path app = fuzz::scratch() / "install" / "app";
  fs::path runtime = fuzz::scratch() / "install" / "data" / "vora_cef";
  LauncherCoreWrapper engine;

  Installation() {
    fs::create_directories(app / "data" / "skin");
    fs::create_directories(runtime);
    write(app / "runvane.exe", "client v1");
    write(app / "data" / "skin" / "a.png", "png v1");
    write(runtime / "libcef.so", "cef v1");
    const bool ready = engine.Init(R"({"version":1810,"vrlauncer_exe":"divedezavaduded.exe","third_party_path":")" +
                                       runtime.string() + "\"}",
                                   test_support::to_wide(app));
    FUZZ_CHECK(ready);
  }

  static void write(const fs::path& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Installation install;
  LauncherCoreWrapper& engine = install.engine;
  engine.ResetUpdateState();
  const int result = engine.ParseUpdateList(fuzz::text_of(data, size));
  FUZZ_CHECK(result == update_type::kNothing || result == update_type::kUpdate ||
             result == update_type::kListNotXml || result == update_type::kListError);
  if (result == update_type::kListNotXml || result == update_type::kListError) return 0;
  FUZZ_CHECK((result == update_type::kUpdate) == !engine.update_list().empty());

  const fs::path app = install.app.lexically_normal();
  const fs::path runtime = install.runtime.lexically_normal();
  const fs::path update = normal(engine.update_dir());
  std::int64_t total = 0;
  for (const UpdateEntry& entry : engine.update_list()) {
    FUZZ_CHECK(entry.size > 0);
    FUZZ_CHECK(!entry.name.empty() && !entry.md5.empty() && !entry.url.empty());
    const fs::path target = normal(entry.target_path);
    FUZZ_CHECK((fuzz::is_inside(app, target) && target != app) || (fuzz::is_inside(runtime, target) && target != runtime));
    FUZZ_CHECK(fuzz::is_inside(update, normal(engine.DownloadPath(entry))));
    FUZZ_CHECK(normal(engine.DownloadPath(entry)) != update);
    // The sum saturates: sizes come from the document and may be absurd.
    if (__builtin_add_overflow(total, entry.size, &total)) total = INT64_MAX;
  }
  FUZZ_CHECK(engine.total_bytes() == total);
  return 0;
}
