/*
 * Publishes one release into the output tree in a fixed order of steps. It checks the options,
 * scans the product tree and the optional runtime tree, and refuses runtime names that meet
 * product names. It builds every file under a staging directory beside the final release
 * directory. PassPipeline runs the file passes on worker threads, while the calling thread adds
 * each result to product.zip and then third_party.zip in job order and records the list items. The
 * packages are then hashed, the update list is written and optionally signed, and the staging
 * directory is renamed into place. The version answer is replaced last through a temporary file,
 * and StagingGuard deletes the staging directory on every early return.
 */
#include "vora-release/release_builder.h"

#include <fcntl.h>
#include <unistd.h>

#include <json/json.h>
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"
#include "vora-release/file_pass.h"
#include "vora-release/package_writer.h"
#include "vora-release/release_url.h"
#include "vora-release/source_tree.h"

namespace vora_release {
namespace fs = std::filesystem;
namespace {

constexpr char kProductPackage[] = "product.zip";
constexpr char kRuntimePackage[] = "third_party.zip";
constexpr char kUpdateListName[] = "update.xml";

// Compares whole path components, so root "/a/b" contains "/a/b/c" and "/a/b" itself, but not
// "/a/bc".
bool is_within(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

// Canonical form of a path that may not exist yet (its existing part resolved).
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  // weakly_canonical resolves symlinks and ".." in the part that exists and keeps the rest as
  // written, so a not-yet-created output directory can still be compared with the inputs.
  fs::path result = fs::weakly_canonical(fs::absolute(path, ec), ec);
  // If either step fails, the plain absolute path is used without resolving anything.
  return ec ? fs::absolute(path) : result;
}

std::string quoted(const fs::path& path) { return "\"" + path.native() + "\""; }

// The files of both inputs in publishing order: product first, then runtime.
struct Job {
  // Points into a SourceTree's files vector, which must stay alive and unchanged while the job
  // list is in use.
  const SourceFile* file;
  bool runtime;
  // Where the file's bytes end up under staging files/product or files/runtime; it is also read
  // back when the pass did not deflate the file.
  fs::path copy;
};

// Runs the file passes on worker threads and hands their results to the
// caller strictly in job order, so the packages come out the same every time.
// At most `window` results wait ahead of the caller, which bounds memory.
class PassPipeline {
 public:
  // Workers start inside the constructor. jobs_ is held by reference and must outlive the
  // pipeline. results_ and done_ are sized once, so their slots never move while workers write to
  // them. With 8 threads the window is 4*8+16 = 48.
  PassPipeline(const std::vector<Job>& jobs, fs::path spill_dir, unsigned threads)
      : jobs_(jobs), spill_dir_(std::move(spill_dir)), results_(jobs.size()), done_(jobs.size(), 0),
        window_(4 * threads + 16) {
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  }

  // A worker that is in the middle of a file pass finishes it, then sees stopping_ and returns, so
  // the join waits at most for one pass per thread.
  ~PassPipeline() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (auto& worker : workers_) worker.join();
  }

  // Waits for job i's result. Null when a pass failed (see error()).
  FilePass* Take(std::size_t i) {
    std::unique_lock lock(mutex_);
    // Wakes on this job or on any error. A failure in a later job also makes Take return null,
    // even when job i itself succeeded.
    changed_.wait(lock, [&] { return done_[i] || !error_.empty(); });
    if (!error_.empty()) return nullptr;
    return &results_[i];
  }

  // Job i's result has been used; its memory can go and the window moves on.
  void Release(std::size_t i) {
    // Workers write results_[i] only before they set done_[i], so the consumer can reset it
    // without the lock. This frees the deflated bytes that were held in memory.
    results_[i] = FilePass{};
    {
      std::lock_guard lock(mutex_);
      // Assumes Release is called in job order. The window is counted from here.
      consumed_ = i + 1;
    }
    changed_.notify_all();
  }

  std::string error() {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  void Work() {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
          // A job may start only inside the window. With consumed_ = 10 and window_ = 48, jobs up
          // to index 57 may run. Reaching the end of the jobs also wakes the worker so that it can
          // exit.
          return stopping_ || !error_.empty() || next_ >= jobs_.size() || next_ < consumed_ + window_;
        });
        if (stopping_ || !error_.empty() || next_ >= jobs_.size()) return;
        i = next_++;
      }
      const Job& job = jobs_[i];
      FilePassTarget target;
      target.copy = job.copy;
      // Named by job index, so spill files of concurrent jobs never collide in the work directory.
      target.spill = spill_dir_ / (std::to_string(i) + ".deflate");
      target.executable = job.file->executable;
      FilePass pass = run_file_pass(job.file->path, target);
      {
        std::lock_guard lock(mutex_);
        // Only the first error is kept, and later failures do not overwrite it.
        if (!pass.ok && error_.empty()) error_ = pass.error;
        // The result is stored and done_ set even when the pass failed, so a Take waiting on this
        // index wakes up.
        results_[i] = std::move(pass);
        done_[i] = 1;
      }
      changed_.notify_all();
    }
  }

  const std::vector<Job>& jobs_;
  fs::path spill_dir_;
  std::vector<FilePass> results_;
  std::vector<char> done_;
  std::size_t window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;
  std::size_t consumed_ = 0;
  bool stopping_ = false;
  std::string error_;
  std::vector<std::thread> workers_;
};

// Copies the bytes of a file into the open package entry.
bool append_file(PackageWriter& package, const fs::path& path) {
  // Reads in 1 MiB chunks. It succeeds only when the loop ended at end of file rather than on a
  // read error. An empty file writes nothing and succeeds.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize got = in.gcount();
    if (got > 0 && !package.Write(buffer.data(), static_cast<std::size_t>(got))) return false;
  }
  return in.eof();
}

// The entry's bytes come from one of three sources: the staged copy when the pass did not deflate,
// the spill file when the deflated stream was too big to keep, otherwise the deflated bytes held
// in memory.
bool add_to_package(PackageWriter& package, const Job& job, const FilePass& pass) {
  if (!package.BeginFile(job.file->name, pass.deflated, pass.size, job.file->executable)) return false;
  bool written;
  if (!pass.deflated) written = append_file(package, job.copy);
  else if (!pass.deflated_file.empty()) written = append_file(package, pass.deflated_file);
  else written = package.Write(pass.deflated_bytes.data(), pass.deflated_bytes.size());
  // The spill file is deleted whether or not the write succeeded, so it never lingers in the work
  // directory.
  if (!pass.deflated_file.empty()) ::unlink(pass.deflated_file.c_str());
  // EndFile receives the CRC and the uncompressed size from the pass, because the writer saw only
  // compressed bytes.
  return written && package.EndFile(pass.crc, pass.size);
}

std::string file_size_text(std::uint64_t size) { return std::to_string(size); }

// Truncates any existing file. The state is checked after close, so a failed final flush also
// counts as a failure.
bool write_text_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  return static_cast<bool>(out);
}

// One File element whose N, M, URL, L and TP children hold name, MD5, address, decimal size and
// the 0/1 runtime flag.
void add_item(pugi::xml_node section, const PublishedEntry& entry) {
  pugi::xml_node item = section.append_child("File");
  item.append_child("N").text().set(entry.name.c_str());
  item.append_child("M").text().set(entry.md5.c_str());
  item.append_child("URL").text().set(entry.url.c_str());
  item.append_child("L").text().set(file_size_text(entry.size).c_str());
  item.append_child("TP").text().set(entry.runtime);
}

std::string update_list_text(std::int64_t version, const std::vector<PublishedEntry>& packages,
                             const std::vector<PublishedEntry>& files) {
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "utf-8";
  pugi::xml_node root = doc.append_child("UpdateList");
  root.append_attribute("version") = static_cast<long long>(version);
  // The packages come first: the launcher keeps the list's order and decides
  // about "product.zip" and "third_party.zip" before the single files.
  pugi::xml_node zips = root.append_child("ZipFiles");
  for (const auto& entry : packages) add_item(zips, entry);
  pugi::xml_node product = root.append_child("Product");
  for (const auto& entry : files) add_item(product, entry);
  std::ostringstream out;
  // Two-space indentation, UTF-8. These exact bytes are what the caller writes and signs.
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

std::string version_answer_text(const PublishOptions& options, const std::string& list_url) {
  Json::Value data(Json::objectValue);
  // The cast cannot truncate, because check_options keeps the version between 1 and INT32_MAX.
  data["version"] = static_cast<Json::Int>(options.version);
  data["metaXml"] = list_url;
  data["isUpdate"] = options.announce ? 1 : 0;
  data["content"] = options.notes;
  Json::Value answer(Json::objectValue);
  answer["retData"] = data;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  writer["emitUTF8"] = true;
  // A single trailing newline ends the answer file.
  return Json::writeString(writer, answer) + "\n";
}

// Refuses a runtime file that would meet a product file: both are downloaded
// into the launcher's one update folder, and the launcher takes a runtime name
// found beside it for an old installation.
std::string check_collisions(const SourceTree& product, const SourceTree& runtime) {
  // For a product file "a/b/c.dll", names gets "a/b/c.dll" and dirs gets "a" and "a/b". A runtime
  // file may share directories with the product, but it may not equal a product file or directory.
  std::set<std::string> names, dirs;
  for (const auto& file : product.files) {
    names.insert(file.name);
    for (std::size_t slash = file.name.find('/'); slash != std::string::npos;
         slash = file.name.find('/', slash + 1))
      dirs.insert(file.name.substr(0, slash));
  }
  for (const auto& file : runtime.files) {
    if (names.count(file.name) || dirs.count(file.name))
      return "runtime file \"" + file.name + "\" has the name of a product file or directory";
    // Each prefix of the runtime name is tested, so a product file "bin" refuses a runtime
    // "bin/x.dll".
    for (std::size_t slash = file.name.find('/'); slash != std::string::npos;
         slash = file.name.find('/', slash + 1))
      if (names.count(file.name.substr(0, slash)))
        return "runtime file \"" + file.name + "\" lies below the product file \"" +
               file.name.substr(0, slash) + "\"";
  }
  return {};
}

// The checks run in the order shown and the first failure is returned. On success base_url holds
// the normalized URL with a trailing slash. The output directory may not exist yet.
std::string check_options(const PublishOptions& options, std::string& base_url) {
  if (options.version <= 0 || options.version > INT32_MAX)
    return "the internal version must be a whole number from 1 to " + std::to_string(INT32_MAX);
  if (options.version < options.minimum_version)
    return "internal version " + std::to_string(options.version) + " is below " +
           std::to_string(options.minimum_version) +
           ", the launcher's own internal version: launchers ignore such a release";
  if (!is_utf8(options.notes)) return "the release notes are not UTF-8 text";
  std::string error;
  base_url = normalize_base_url(options.base_url, error);
  if (!error.empty()) return error;
  if (options.output_dir.empty()) return "no output directory given";
  std::error_code ec;
  // The error code is not reported: any failure to stat counts as "not a directory".
  if (!fs::is_directory(options.product_dir, ec)) return quoted(options.product_dir) + " is not a directory";
  if (!options.runtime_dir.empty() && !fs::is_directory(options.runtime_dir, ec))
    return quoted(options.runtime_dir) + " is not a directory";
  fs::path product = resolved(options.product_dir);
  fs::path output = resolved(options.output_dir);
  // Both directions are tested, so equal directories and nesting either way are refused.
  if (is_within(output, product) || is_within(product, output))
    return "the output directory and the product directory overlap";
  if (!options.runtime_dir.empty()) {
    fs::path runtime = resolved(options.runtime_dir);
    if (is_within(output, runtime) || is_within(runtime, output))
      return "the output directory and the runtime directory overlap";
    if (is_within(runtime, product) || is_within(product, runtime))
      return "the product directory and the runtime directory overlap";
  }
  return {};
}

// Removes the staging directory unless the release was moved into place.
struct StagingGuard {
  // Cleared after the final rename, which disarms the guard. Removal errors are ignored.
  fs::path dir;
  ~StagingGuard() {
    if (dir.empty()) return;
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

}  // namespace

// Only entries named entirely by a decimal number and that are directories count. ".staging-…"
// entries and names that overflow int64 are skipped. A missing releases folder sets ec and leaves
// the loop empty, giving 0.
std::int64_t newest_published_release(const fs::path& output_dir) {
  std::int64_t newest = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(output_dir / "releases", ec)) {
    const std::string name = entry.path().filename().string();
    std::int64_t number = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (error == std::errc() && end == name.data() + name.size() && entry.is_directory(ec))
      newest = std::max(newest, number);
  }
  return newest;
}

PublishResult publish_release(const PublishOptions& options) {
  PublishResult result;
  // Clears the lists but keeps any warnings, and returns a copy of the result so that each check
  // can end publishing with one statement.
  auto refuse = [&](std::string why) {
    result.ok = false;
    result.error = std::move(why);
    result.packages.clear();
    result.files.clear();
    return result;
  };

  std::string base_url;
  if (std::string why = check_options(options, base_url); !why.empty()) return refuse(why);

  SourceTree product = scan_source_tree(options.product_dir);
  if (!product.ok) return refuse("product: " + product.error);
  // A release with no product file is refused.
  if (product.files.empty()) return refuse("the product directory holds no file");
  SourceTree runtime;
  const bool has_runtime = !options.runtime_dir.empty();
  if (has_runtime) {
    runtime = scan_source_tree(options.runtime_dir);
    if (!runtime.ok) return refuse("runtime: " + runtime.error);
    if (runtime.files.empty()) return refuse("the runtime directory holds no file");
    if (std::string why = check_collisions(product, runtime); !why.empty()) return refuse(why);
  }

  const std::string version = std::to_string(options.version);
  const fs::path releases = options.output_dir / "releases";
  result.release_dir = releases / version;
  std::error_code ec;
  // A published release directory is never replaced or merged into.
  if (fs::exists(result.release_dir, ec))
    return refuse("release " + version + " is already published at " + quoted(result.release_dir) +
                  "; publish under a new internal version");
  // A lower number would move every client back to older files (an older
  // launcher among them), and signed launchers refuse it anyway.
  if (const std::int64_t newest = newest_published_release(options.output_dir);
      newest > options.version && !options.allow_downgrade)
    return refuse("release " + version + " is older than release " + std::to_string(newest) +
                  ", already published in " + quoted(options.output_dir) +
                  "; give --allow-downgrade to move clients back");
  // The key is checked before anything is written to disk.
  if (options.signing_key && !options.signing_key->loaded()) return refuse("the signing key is not loaded");
  fs::create_directories(releases, ec);
  if (ec) return refuse("cannot create " + quoted(releases) + ": " + ec.message());
  // The staging directory sits inside releases, so the final rename stays on one filesystem. The
  // version and process id in its name keep two concurrent runs apart.
  StagingGuard staging{releases / (".staging-" + version + "-" + std::to_string(::getpid()))};
  // Clears a leftover directory of the same name before building.
  fs::remove_all(staging.dir, ec);
  // Holds the spill files. It is removed before the rename so it is never published.
  const fs::path work = staging.dir / ".work";
  fs::create_directories(work, ec);
  if (ec) return refuse("cannot create " + quoted(work) + ": " + ec.message());

  const std::string release_url = base_url + "releases/" + version + "/";
  std::vector<Job> jobs;
  // All product jobs come before all runtime jobs, so the loop below switches packages exactly
  // once.
  for (int part = 0; part < (has_runtime ? 2 : 1); ++part) {
    const bool is_runtime = part == 1;
    const SourceTree& tree = is_runtime ? runtime : product;
    const fs::path files_dir = staging.dir / "files" / (is_runtime ? "runtime" : "product");
    for (const auto& file : tree.files) {
      fs::path copy = files_dir / file.name;
      // Parent directories are created here, so the worker passes only have to write the copy
      // itself.
      fs::create_directories(copy.parent_path(), ec);
      if (ec) return refuse("cannot create " + quoted(copy.parent_path()) + ": " + ec.message());
      jobs.push_back({&file, is_runtime, copy});
    }
    // Empty directories are recreated so they exist in the served files tree too.
    for (const auto& dir : tree.empty_dirs) {
      fs::create_directories(files_dir / dir, ec);
      if (ec) return refuse("cannot create " + quoted(files_dir / dir) + ": " + ec.message());
    }
  }

  // 0 means one thread per reported core, and at least 1. The count is then capped by the number
  // of jobs: 3 jobs on 16 cores start 3 threads. jobs is never empty here because the product
  // holds at least one file.
  unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(jobs.size(), 1)));
  {
    // Declared after staging, so on any early return the archive is closed and the workers are
    // joined before StagingGuard deletes the directory they use.
    PassPipeline pipeline(jobs, work, threads);
    PackageWriter package;
    bool open_runtime = false;
    if (!package.Open(staging.dir / kProductPackage))
      return refuse("cannot create " + quoted(staging.dir / kProductPackage));
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      const Job& job = jobs[i];
      // At the first runtime job, the product's empty directories are added and product.zip is
      // finished before third_party.zip is opened.
      if (job.runtime && !open_runtime) {
        for (const auto& dir : product.empty_dirs)
          if (!package.AddDirectory(dir)) return refuse("cannot write " + std::string(kProductPackage));
        if (!package.Close()) return refuse("cannot write " + std::string(kProductPackage));
        if (!package.Open(staging.dir / kRuntimePackage))
          return refuse("cannot create " + quoted(staging.dir / kRuntimePackage));
        open_runtime = true;
      }
      // Blocks until this job's pass is done. Later jobs keep running meanwhile, within the
      // window.
      FilePass* pass = pipeline.Take(i);
      if (!pass) return refuse(pipeline.error());
      const char* package_name = job.runtime ? kRuntimePackage : kProductPackage;
      if (!add_to_package(package, job, *pass))
        return refuse("cannot write " + std::string(package_name) + " (entry \"" + job.file->name + "\")");
      PublishedEntry entry;
      entry.name = to_list_name(job.file->name);
      entry.md5 = pass->md5;
      entry.size = pass->size;
      // For example, "my file.dll" in the product gets "<release>/files/product/my%20file.dll".
      entry.url = release_url + "files/" + (job.runtime ? "runtime/" : "product/") +
                  escape_url_path(job.file->name);
      entry.runtime = job.runtime ? 1 : 0;
      // The launcher skips list items of size 0, so an empty file reaches a
      // machine only inside its package.
      if (entry.size == 0)
        result.warnings.push_back("\"" + job.file->name + "\" is empty: it is installed only from " +
                                  package_name + ", never on its own");
      else
        result.files.push_back(std::move(entry));
      // Called only after the entry is written and recorded, and this lets workers start further
      // jobs.
      pipeline.Release(i);
    }
    // The archive still open is third_party.zip if any runtime job ran, otherwise product.zip, and
    // only its empty directories are still missing.
    for (const auto& dir : (open_runtime ? runtime : product).empty_dirs)
      if (!package.AddDirectory(dir)) return refuse("cannot write the packages");
    if (!package.Close()) return refuse("cannot write the packages");
  }
  // Errors are ignored here. A failure leaves the work folder in the published release.
  fs::remove_all(work, ec);

  for (int part = 0; part < (has_runtime ? 2 : 1); ++part) {
    const char* name = part == 0 ? kProductPackage : kRuntimePackage;
    fs::path path = staging.dir / name;
    PublishedEntry entry;
    entry.name = name;
    // Read back from disk after closing, so the hash and size cover the finished archive.
    entry.md5 = kx_common::string_helper::wide_to_utf8(kx_common::file_md5_hex(path.wstring()));
    entry.size = fs::file_size(path, ec);
    if (entry.md5.empty() || ec) return refuse("cannot read back " + quoted(path));
    entry.url = release_url + name;
    // Part 0 is the product package (TP 0) and part 1 the runtime package (TP 1).
    entry.runtime = part;
    result.packages.push_back(std::move(entry));
  }

  result.update_list_url = release_url + kUpdateListName;
  const std::string list_text = update_list_text(options.version, result.packages, result.files);
  if (!write_text_file(staging.dir / kUpdateListName, list_text))
    return refuse("cannot write " + quoted(staging.dir / kUpdateListName));
  if (options.signing_key) {
    // Signs the very bytes written above: the launcher checks what it parses.
    const std::string document =
        options.signing_key->SignUpdateList(options.product_identity, options.version, list_text);
    // The signature's path is update.xml plus kSignatureSuffix, next to the list.
    const fs::path signature_file = staging.dir / (std::string(kUpdateListName) + kSignatureSuffix);
    // An empty document from SignUpdateList means signing failed.
    if (document.empty()) return refuse("cannot sign the update list");
    if (!write_text_file(signature_file, document)) return refuse("cannot write " + quoted(signature_file));
    result.signature_url = result.update_list_url + kSignatureSuffix;
  }

  // The whole release appears under its number in one step. Until then the releases folder only
  // gains the hidden staging entry.
  fs::rename(staging.dir, result.release_dir, ec);
  if (ec) return refuse("cannot move the release into place at " + quoted(result.release_dir) + ": " + ec.message());
  // From here on the release stays published even if a later step fails.
  staging.dir.clear();

  // The version answer goes last: until it names the new list, launchers keep
  // seeing the previous release, which is still complete.
  const fs::path answer = options.output_dir / kVersionAnswerPath;
  fs::create_directories(answer.parent_path(), ec);
  // The temporary file is in the same directory as the answer, so the rename below replaces the
  // answer in one step.
  const fs::path answer_tmp = answer.parent_path() / (".upgrade-" + std::to_string(::getpid()));
  // ec here still holds the result of create_directories.
  if (ec || !write_text_file(answer_tmp, version_answer_text(options, result.update_list_url))) {
    // On failure the temporary file is removed. The new release stays in place, but result.ok is
    // false and the answer still names the earlier release.
    fs::remove(answer_tmp, ec);
    return refuse("release " + version + " is in place, but the version answer " + quoted(answer) +
                  " cannot be written");
  }
  fs::rename(answer_tmp, answer, ec);
  if (ec) {
    fs::remove(answer_tmp, ec);
    return refuse("release " + version + " is in place, but the version answer " + quoted(answer) +
                  " cannot be replaced");
  }
  // A path relative to the output directory, not an absolute one.
  result.version_answer_path = kVersionAnswerPath;
  result.ok = true;
  return result;
}

}  // namespace vora_release
