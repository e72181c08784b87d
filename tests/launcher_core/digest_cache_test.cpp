// The up-to-date filter with its digest cache: the cache saves reading files
// whose identity is unchanged, and nothing about it can make the filter
// answer differently from a plain re-hash, except a file changed in place
// under an identical identity, which the full pass at a set age catches.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "build_settings.h"
#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"
#include "launcher_core/digest_cache.h"
#include "launcher_core/launcher_core_wrapper.h"
#include "platform/file_identity.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace sh = kx_common::string_helper;
using test_support::TempDir;

constexpr std::int64_t kDayNs = 24ll * 3600 * 1'000'000'000;

std::string md5_of(const std::string& content) { return kx_common::md5_string_hex(content); }

// The release: every file as installed, all up to date.
const std::vector<std::pair<std::string, std::string>> kRelease = {
    {"runvane.exe", "client v2"}, {"data/a.txt", "aaaa"}, {"data/b.txt", "bbbb"}};

std::string list_xml() {
  std::string items;
  for (const auto& [name, content] : kRelease)
    items += "<I><N>" + name + "</N><M>" + md5_of(content) + "</M><URL>http://127.0.0.1:1/f</URL><L>" +
             std::to_string(content.size()) + "</L><TP>0</TP></I>";
  return "<R><Product>" + items + "</Product></R>";
}

class DigestCacheFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, content] : kRelease) dir_.write("app/" + name, content);
  }

  // A fresh engine's verdict over the release list: the names left to update.
  std::vector<std::string> Filter(int* type = nullptr) {
    LauncherCoreWrapper engine;
    EXPECT_TRUE(engine.Init(R"({"version":1810})", test_support::to_wide(app_)));
    const int r = engine.ParseUpdateList(list_xml());
    if (type) *type = r;
    std::vector<std::string> names;
    for (const auto& e : engine.update_list()) names.push_back(sh::wide_to_utf8(e.name));
    return names;
  }

  std::string Native(const std::string& name) const { return (app_ / name).string(); }
  std::wstring CacheFile() const { return DigestCache::PathFor(test_support::to_wide(app_)); }

  // Plants a cache entry for `name` with its present identity and `digest`.
  void Plant(const std::string& name, const std::string& digest, std::int64_t full_pass_ns = platform::now_ns(),
             const fs::path& bound_to = {}) {
    fs::create_directories(app_ / "config");
    DigestCache cache(CacheFile(), test_support::to_wide(bound_to.empty() ? app_ : bound_to));
    cache.Load();
    const auto id = platform::regular_file_identity(Native(name));
    ASSERT_TRUE(id);
    cache.Record(Native(name), *id, sh::utf8_to_wide(digest));
    cache.SetFullPass(full_pass_ns);
    ASSERT_TRUE(cache.Save());
  }

  // Rewrites `name` with `content` of the same size and gives it back its
  // old modification time (what "touch -d" does): only the change time and
  // the bytes tell.
  void EditKeepingSizeAndTime(const std::string& name, const std::string& content) {
    struct stat before{};
    ASSERT_EQ(::stat(Native(name).c_str(), &before), 0);
    std::ofstream(Native(name), std::ios::binary | std::ios::trunc) << content;
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, Native(name).c_str(), times, 0), 0);
  }

  TempDir dir_{"digest cache"};
  fs::path app_ = dir_.path() / "app";
};

TEST_F(DigestCacheFilter, AFileTheCacheVouchesForIsNotRead) {
  // The cache is trusted for an unchanged identity: a file changed in place
  // with everything of its identity kept (which only a clock tick race
  // allows) passes as up to date until the next full pass.
  EditKeepingSizeAndTime("data/a.txt", "AAAA");
  Plant("data/a.txt", md5_of("aaaa"));
  int type = -1;
  EXPECT_TRUE(Filter(&type).empty());
  EXPECT_EQ(type, update_type::kNothing);
}

TEST_F(DigestCacheFilter, TheFullPassAtItsAgeReadsEveryFile) {
  EditKeepingSizeAndTime("data/a.txt", "AAAA");
  const std::int64_t now = platform::now_ns();
  const std::int64_t max_age = build_settings::kDigestFullPassDays * kDayNs;
  struct Case {
    const char* what;
    std::int64_t full_pass_ns;
    bool trusted;
  };
  const Case cases[] = {
      {"a pass a little younger than the age", now - max_age + kDayNs / 2, max_age > 0},
      {"a pass as old as the age", now - max_age, false},
      {"no full pass recorded", 0, false},
      {"a pass in the future (the clock was turned back)", now + kDayNs, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(CacheFile());
    Plant("data/a.txt", md5_of("aaaa"), c.full_pass_ns);
    EXPECT_EQ(Filter(), c.trusted ? std::vector<std::string>{} : std::vector<std::string>{"data/a.txt"});
  }
}

TEST_F(DigestCacheFilter, BeforeAnUpdateEveryFileItSkipsIsRead) {
  // b.txt is really outdated, so an update is due: a.txt, vouched for by
  // the cache, is read too, and its change found.
  EditKeepingSizeAndTime("data/a.txt", "AAAA");
  Plant("data/a.txt", md5_of("aaaa"));
  dir_.write("app/data/b.txt", "old b");
  EXPECT_EQ(Filter(), (std::vector<std::string>{"data/a.txt", "data/b.txt"}));
  // That reading was a full pass: the cache now holds the truth.
  DigestCache cache(CacheFile(), test_support::to_wide(app_));
  ASSERT_TRUE(cache.Load());
  EXPECT_GT(cache.full_pass_ns(), 0);
  EXPECT_EQ(cache.Lookup(Native("data/a.txt"), *platform::regular_file_identity(Native("data/a.txt"))), L"");
}

TEST_F(DigestCacheFilter, WhateverHappensToFileOrCacheTheVerdictIsAPlainRehashs) {
  // Each case starts from a cache that vouches for a.txt as the release's,
  // then changes the file or damages the cache; a.txt no longer holds the
  // release's bytes, and the filter must see that.
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  auto damage_cache = [this](const std::function<void(std::string&)>& how) {
    std::string text = test_support::read_file(test_support::from_wide(CacheFile()));
    ASSERT_FALSE(text.empty());
    how(text);
    std::ofstream(test_support::from_wide(CacheFile()), std::ios::binary | std::ios::trunc) << text;
  };
  // The lie: a.txt holds other bytes, but the cache claims the release's
  // digest for its present identity. Only damage to the cache can undo it.
  auto lie = [this] {
    EditKeepingSizeAndTime("data/a.txt", "AAAA");
    Plant("data/a.txt", md5_of("aaaa"));
  };
  const Case cases[] = {
      {"edited keeping its size and modification time",
       [&] {
         Plant("data/a.txt", md5_of("aaaa"));
         EditKeepingSizeAndTime("data/a.txt", "AAAA");
       }},
      {"replaced by another file of the same size and modification time",
       [&] {
         Plant("data/a.txt", md5_of("aaaa"));
         struct stat before{};
         ASSERT_EQ(::stat(Native("data/a.txt").c_str(), &before), 0);
         dir_.write("app/data/other", "AAAA");
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, Native("data/other").c_str(), times, 0), 0);
         fs::rename(app_ / "data/other", app_ / "data/a.txt");
       }},
      {"replaced by a directory",
       [&] {
         Plant("data/a.txt", md5_of("aaaa"));
         fs::remove(app_ / "data/a.txt");
         fs::create_directory(app_ / "data/a.txt");
       }},
      {"replaced by a symbolic link to other bytes",
       [&] {
         Plant("data/a.txt", md5_of("aaaa"));
         dir_.write("app/data/other", "AAAA");
         fs::remove(app_ / "data/a.txt");
         fs::create_symlink("other", app_ / "data/a.txt");
       }},
      {"cache cut short",
       [&] {
         lie();
         damage_cache([](std::string& t) { t.resize(t.size() / 2); });
       }},
      {"cache with one byte changed",
       [&] {
         lie();
         // The last digit of the full pass's time: the lie itself is intact.
         damage_cache([](std::string& t) {
           const std::size_t digit = t.find('\n', t.find("full-pass")) - 1;
           t[digit] = t[digit] == '0' ? '1' : '0';
         });
       }},
      {"cache of another format version",
       [&] {
         lie();
         damage_cache([](std::string& t) { t.replace(0, t.find('\n'), "vora-digest-cache 2"); });
       }},
      {"cache written over with garbage", [&] { lie(); damage_cache([](std::string& t) { t.assign(5000, '\xff'); }); }},
      {"cache larger than a cache may be",
       [&] {
         lie();
         damage_cache([](std::string& t) { t.append(DigestCache::kMaxFileBytes, '\n'); });
       }},
      {"cache bound to another install directory",
       [&] {
         EditKeepingSizeAndTime("data/a.txt", "AAAA");
         fs::create_directories(dir_.path() / "elsewhere");
         Plant("data/a.txt", md5_of("aaaa"), platform::now_ns(), dir_.path() / "elsewhere");
       }},
      {"cache of another directory now at the install's path",
       [&] {
         lie();
         // The old directory's contents move into a new one at the same
         // path; moving the folder "data" leaves a.txt's identity as it was.
         fs::rename(app_, dir_.path() / "moved");
         fs::create_directory(app_);
         for (const char* part : {"data", "config", "runvane.exe"})
           fs::rename(dir_.path() / "moved" / part, app_ / part);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app_);
    fs::remove_all(dir_.path() / "moved");
    for (const auto& [name, content] : kRelease) dir_.write("app/" + name, content);
    c.change();
    if (HasFatalFailure()) return;
    EXPECT_EQ(Filter(), std::vector<std::string>{"data/a.txt"});
  }
}

TEST_F(DigestCacheFilter, TheFilterRemembersSettledFilesAndForgetsGoneOnes) {
  // Files changed within a moment of the filter are hashed but not cached
  // (a write in the same clock tick would not show); settled ones are.
  Filter();
  DigestCache fresh(CacheFile(), test_support::to_wide(app_));
  ASSERT_TRUE(fresh.Load());
  EXPECT_EQ(fresh.size(), 0u);
  EXPECT_GT(fresh.full_pass_ns(), 0);

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(Filter().empty());
  DigestCache settled(CacheFile(), test_support::to_wide(app_));
  ASSERT_TRUE(settled.Load());
  EXPECT_EQ(settled.size(), kRelease.size());
  for (const auto& [name, content] : kRelease)
    EXPECT_EQ(settled.Lookup(Native(name), *platform::regular_file_identity(Native(name))),
              sh::utf8_to_wide(md5_of(content)))
        << name;

  fs::remove(app_ / "data/b.txt");
  EXPECT_EQ(Filter(), std::vector<std::string>{"data/b.txt"});
  DigestCache after(CacheFile(), test_support::to_wide(app_));
  ASSERT_TRUE(after.Load());
  EXPECT_EQ(after.size(), kRelease.size() - 1);
}

TEST(DigestCacheFile, PathsWithAnyBytesSurviveTheRoundTrip) {
  TempDir dir("digest cache file");
  const std::wstring install = test_support::to_wide(dir.path());
  const std::wstring file = test_support::to_wide(dir.path() / "cache");
  platform::FileIdentity id{5, 1, 2, 3, 4};
  const std::string odd = (dir.path() / "line\nfeed 10:x end ").string();
  {
    DigestCache cache(file, install);
    EXPECT_FALSE(cache.Load());
    cache.Record(odd, id, L"0123456789abcdef0123456789ABCDEF");
    cache.Record("", id, L"0123456789ABCDEF0123456789ABCDEF");      // no path: ignored
    cache.Record(odd + "2", id, L"not a digest");                    // ignored
    ASSERT_TRUE(cache.Save());
  }
  DigestCache cache(file, install);
  ASSERT_TRUE(cache.Load());
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.Lookup(odd, id), L"0123456789ABCDEF0123456789ABCDEF");
  platform::FileIdentity other = id;
  other.ctime_ns += 1;
  EXPECT_EQ(cache.Lookup(odd, other), L"");
}

}  // namespace
