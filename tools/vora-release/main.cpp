// vora-release: publishes a release of the product as a static tree that any
// web server, object store or CDN can serve to the launcher.

#include <getopt.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "build_settings.h"
#include "vora-release/release_builder.h"

namespace {

constexpr char kUsage[] =
    "Usage: vora-release --product DIR --version N --base-url URL --out DIR [options]\n"
    "\n"
    "Publishes one release into DIR as the launcher's service serves it: the version\n"
    "answer (kq-version/version/upgrade), the update list, product.zip,\n"
    "third_party.zip and every file on its own. Serve DIR at URL with any static server.\n"
    "\n"
    "  --product DIR      the product's files, installed beside the launcher\n"
    "  --runtime DIR      the files of the client's runtime directory (optional)\n"
    "  --version N        the release's internal version number\n"
    "  --base-url URL     where --out is served (http:// or https://)\n"
    "  --out DIR          the served tree; earlier releases in it are kept\n"
    "  --announce         announce the update: the launcher shows the update page\n"
    "                     with the release notes (\"isUpdate\" 1)\n"
    "  --notes TEXT       release notes (UTF-8)\n"
    "  --notes-file FILE  release notes read from FILE (UTF-8)\n"
    "  --jobs N           worker threads (default: one per core)\n"
    "  --help             this text\n";

bool parse_number(const char* text, long long& value) {
  const char* end = text + std::char_traits<char>::length(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  return ec == std::errc() && ptr == end && ptr != text;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "vora-release: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vora_release::PublishOptions options;
  options.minimum_version = build_settings::kInternalVersion;
  bool have_version = false, have_notes_text = false;
  std::string notes_file;

  static const option kOptions[] = {
      {"product", required_argument, nullptr, 'p'}, {"runtime", required_argument, nullptr, 'r'},
      {"version", required_argument, nullptr, 'v'}, {"base-url", required_argument, nullptr, 'b'},
      {"out", required_argument, nullptr, 'o'},     {"announce", no_argument, nullptr, 'a'},
      {"notes", required_argument, nullptr, 'n'},   {"notes-file", required_argument, nullptr, 'f'},
      {"jobs", required_argument, nullptr, 'j'},    {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    long long number = 0;
    switch (c) {
      case 'p': options.product_dir = optarg; break;
      case 'r': options.runtime_dir = optarg; break;
      case 'v':
        if (!parse_number(optarg, number)) return usage_error("--version needs a whole number");
        options.version = number;
        have_version = true;
        break;
      case 'b': options.base_url = optarg; break;
      case 'o': options.output_dir = optarg; break;
      case 'a': options.announce = true; break;
      case 'n': options.notes = optarg; have_notes_text = true; break;
      case 'f': notes_file = optarg; break;
      case 'j':
        if (!parse_number(optarg, number) || number < 1 || number > 1024)
          return usage_error("--jobs needs a number from 1 to 1024");
        options.threads = static_cast<unsigned>(number);
        break;
      case 'h': std::fputs(kUsage, stdout); return 0;
      default: return usage_error(std::string("unknown or incomplete option ") + argv[optind - 1]);
    }
  }
  if (optind < argc) return usage_error(std::string("unexpected argument ") + argv[optind]);
  if (options.product_dir.empty()) return usage_error("--product is required");
  if (!have_version) return usage_error("--version is required");
  if (options.base_url.empty()) return usage_error("--base-url is required");
  if (options.output_dir.empty()) return usage_error("--out is required");
  if (have_notes_text && !notes_file.empty()) return usage_error("give --notes or --notes-file, not both");
  if (!notes_file.empty()) {
    std::ifstream in(notes_file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "vora-release: cannot read the notes file \"%s\"\n", notes_file.c_str());
      return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    options.notes = text.str();
  }

  vora_release::PublishResult result = vora_release::publish_release(options);
  for (const auto& warning : result.warnings) std::fprintf(stderr, "vora-release: warning: %s\n", warning.c_str());
  if (!result.ok) {
    std::fprintf(stderr, "vora-release: refused: %s\n", result.error.c_str());
    return 1;
  }
  std::uint64_t file_bytes = 0;
  int runtime_files = 0;
  for (const auto& file : result.files) {
    file_bytes += file.size;
    runtime_files += file.runtime;
  }
  std::printf("published release %lld in %s\n", static_cast<long long>(options.version),
              result.release_dir.c_str());
  std::printf("  version answer  %s (isUpdate %d)\n",
              (options.output_dir / result.version_answer_path).c_str(), options.announce ? 1 : 0);
  std::printf("  update list     %s\n", result.update_list_url.c_str());
  for (const auto& package : result.packages)
    std::printf("  %-15s %s %12llu bytes\n", package.name.c_str(), package.md5.c_str(),
                static_cast<unsigned long long>(package.size));
  std::printf("  single files    %zu product, %d runtime, %llu bytes\n", result.files.size() - runtime_files,
              runtime_files, static_cast<unsigned long long>(file_bytes));
  return 0;
}
