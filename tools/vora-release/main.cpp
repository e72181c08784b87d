// vora-release: publishes a release of the product as a static tree that any
// web server, object store or CDN can serve to the launcher.

#include <getopt.h>

#include <charconv>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "vora-release/release_builder.h"

namespace {

// Printed to standard output for -h or --help, both by main and by keygen. Usage errors print only
// a pointer to --help, on standard error.
constexpr char kUsage[] =
    "Usage: vora-release --product DIR --release N --base-url URL --out DIR [options]\n"
    "       vora-release keygen --out DIR\n"
    "\n"
    "Publishes one release into DIR as the launcher's service serves it: the version\n"
    "answer (kq-version/version/upgrade), the update list, product.zip,\n"
    "third_party.zip and every file on its own. Serve DIR at URL with any static server.\n"
    "\n"
    "  --product DIR      the product's files, installed beside the launcher\n"
    "  --runtime DIR      the files of the client's runtime directory (optional)\n"
    "  --release N        the release's internal version number\n"
    "  --base-url URL     where --out is served (http:// or https://)\n"
    "  --out DIR          the served tree; earlier releases in it are kept\n"
    "  --announce         announce the update: the launcher shows the update page\n"
    "                     with the release notes (\"isUpdate\" 1)\n"
    "  --notes TEXT       release notes (UTF-8)\n"
    "  --notes-file FILE  release notes read from FILE (UTF-8)\n"
    "  --sign-key FILE    sign the update list with this private key (update.xml.sig)\n"
    "  --allow-downgrade  publish a release older than the newest one in --out\n"
    "  --jobs N           worker threads (default: one per core)\n"
    "  -h, --help         this text\n"
    "  --version          the tool's version\n"
    "\n"
    "keygen writes a new signing key pair into DIR: update_key.pem (the private\n"
    "key, mode 0600; keep it off the build machines) and update_key.pub (the\n"
    "public key, the value of the launcher's VORA_UPDATE_PUBLIC_KEY build setting).\n";

// Accepts only a whole decimal number filling the text. from_chars rejects a leading '+' or space,
// ptr == end rejects trailing text such as "12x", and ptr != text rejects an empty string. Values
// outside long long also fail. A leading '-' is accepted, so callers check ranges themselves.
bool parse_number(const char* text, long long& value) {
  const char* end = text + std::char_traits<char>::length(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  return ec == std::errc() && ptr == end && ptr != text;
}

// Exit code 2 marks a usage error. Refusals by the tool itself return 1.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "vora-release: %s (see vora-release --help)\n", message.c_str());
  return 2;
}

bool is_number(const char* text) {
  long long ignored = 0;
  return parse_number(text, ignored);
}

// Earlier versions took the release number as "--version N". That spelling
// still works, with a note; "--version" alone prints the tool's version.
std::vector<std::string> accept_old_spelling(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Arguments after "--" are operands and are left untouched.
    if (args[i] == "--") break;
    // Only "--version" followed by a number is the old form. For example, "--version 42" becomes
    // "--release 42", while "--version" last or before "--out" still prints the tool's version.
    const bool separate = args[i] == "--version" && i + 1 < args.size() && is_number(args[i + 1].c_str());
    // Every "--version=" form is rewritten, whatever follows the "=".
    const bool joined = args[i].rfind("--version=", 0) == 0;
    if (!separate && !joined) continue;
    std::fputs("vora-release: \"--version N\" is deprecated, use \"--release N\"\n", stderr);
    // substr(10) skips the ten characters of "--version=". In the separate form only the option is
    // renamed, and the number stays as its next argument.
    args[i] = joined ? "--release=" + args[i].substr(10) : "--release";
  }
  return args;
}

// Parses its own arguments from argv[2] on, without getopt. A trailing "--out" with no value, or
// any other argument, is a usage error.
int keygen(int argc, char** argv) {
  std::string out;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--out" && i + 1 < argc) out = argv[++i];
    else if (arg.rfind("--out=", 0) == 0) out = arg.substr(6);
    else return usage_error("keygen: unknown or incomplete option " + arg);
  }
  if (out.empty()) return usage_error("keygen: --out is required");
  // generate_key_pair reports failure as a non-empty message, which exits 1 to set it apart from
  // usage errors.
  if (std::string error = vora_release::generate_key_pair(out); !error.empty()) {
    std::fprintf(stderr, "vora-release: refused: %s\n", error.c_str());
    return 1;
  }
  const std::filesystem::path dir(out);
  std::printf("private key  %s (mode 0600: keep it secret)\n", (dir / vora_release::kPrivateKeyFile).c_str());
  std::printf("public key   %s (the value of VORA_UPDATE_PUBLIC_KEY)\n",
              (dir / vora_release::kPublicKeyFile).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // keygen is recognised only as the first argument, before the old-spelling rewrite and getopt.
  if (argc > 1 && std::string(argv[1]) == "keygen") return keygen(argc, argv);
  std::vector<std::string> args = accept_old_spelling(argc, argv);
  // getopt_long needs mutable char* pointers ending in nullptr. args must stay alive and unchanged
  // for the rest of main, since argv and every optarg point into its strings.
  std::vector<char*> arg_pointers;
  for (auto& arg : args) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);
  argc = static_cast<int>(args.size());
  argv = arg_pointers.data();

  vora_release::PublishOptions options;
  options.minimum_version = build_settings::kInternalVersion;
  // The product a signature names: the launcher's application identifier.
  options.product_identity = build_settings::kAppIdDefault;
  // Release 0 is a valid number, so presence is tracked apart from the value. have_notes_text
  // likewise lets an empty --notes still clash with --notes-file.
  bool have_version = false, have_notes_text = false;
  std::string notes_file, sign_key;

  // The short option string holds only "h", so the other letters are internal codes: only -h and
  // the long names are accepted.
  static const option kOptions[] = {
      {"product", required_argument, nullptr, 'p'}, {"runtime", required_argument, nullptr, 'r'},
      {"release", required_argument, nullptr, 'v'}, {"base-url", required_argument, nullptr, 'b'},
      {"out", required_argument, nullptr, 'o'},     {"announce", no_argument, nullptr, 'a'},
      {"notes", required_argument, nullptr, 'n'},   {"notes-file", required_argument, nullptr, 'f'},
      {"jobs", required_argument, nullptr, 'j'},    {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},       {"sign-key", required_argument, nullptr, 'k'},
      {"allow-downgrade", no_argument, nullptr, 'd'}, {nullptr, 0, nullptr, 0}};
  // getopt prints nothing itself; unknown and incomplete options reach the default case.
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1;) {
    long long number = 0;
    // A repeated option overwrites the earlier value, so the last one wins.
    switch (c) {
      case 'p': options.product_dir = optarg; break;
      case 'r': options.runtime_dir = optarg; break;
      case 'v':
        if (!parse_number(optarg, number)) return usage_error("--release needs a whole number");
        options.version = number;
        have_version = true;
        break;
      case 'b': options.base_url = optarg; break;
      case 'o': options.output_dir = optarg; break;
      case 'a': options.announce = true; break;
      case 'n': options.notes = optarg; have_notes_text = true; break;
      case 'f': notes_file = optarg; break;
      case 'k': sign_key = optarg; break;
      case 'd': options.allow_downgrade = true; break;
      case 'j':
        // Parse failures and values outside 1 to 1024 both give this one message.
        if (!parse_number(optarg, number) || number < 1 || number > 1024)
          return usage_error("--jobs needs a number from 1 to 1024");
        options.threads = static_cast<unsigned>(number);
        break;
      case 'h': std::fputs(kUsage, stdout); return 0;
      case 'V': std::printf("vora-release %s\n", VORA_TOOL_VERSION); return 0;
      default:
        return usage_error(std::string(optopt ? "option needs a value: " : "unknown option ") + argv[optind - 1]);
    }
  }
  // By default, GNU getopt_long moves operands to the end, so anything left from optind on is a
  // stray argument, such as a path given without its option.
  if (optind < argc) return usage_error(std::string("unexpected argument ") + argv[optind]);
  if (options.product_dir.empty()) return usage_error("--product is required");
  if (!have_version) return usage_error("--release is required");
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
    // Copies the whole file as it is, with no newline conversion or trimming; an empty file gives
    // empty notes.
    text << in.rdbuf();
    options.notes = text.str();
  }
  // Lives in main's scope because options.signing_key keeps its address through publish_release.
  vora_release::SigningKey key;
  if (!sign_key.empty()) {
    if (std::string error = key.Load(sign_key); !error.empty()) {
      std::fprintf(stderr, "vora-release: refused: %s\n", error.c_str());
      return 1;
    }
    options.signing_key = &key;
  }

  vora_release::PublishResult result = vora_release::publish_release(options);
  // Warnings are printed whether or not the publish succeeded.
  for (const auto& warning : result.warnings) std::fprintf(stderr, "vora-release: warning: %s\n", warning.c_str());
  if (!result.ok) {
    std::fprintf(stderr, "vora-release: refused: %s\n", result.error.c_str());
    return 1;
  }
  // file.runtime adds 1 for each runtime file. The summary counts the remaining entries of
  // result.files as product files.
  std::uint64_t file_bytes = 0;
  int runtime_files = 0;
  for (const auto& file : result.files) {
    file_bytes += file.size;
    runtime_files += file.runtime;
  }
  std::printf("published release %lld in %s\n", static_cast<long long>(options.version),
              result.release_dir.c_str());
  // The version answer is shown as a path under output_dir, while the update list and signature
  // are shown as URLs.
  std::printf("  version answer  %s (isUpdate %d)\n",
              (options.output_dir / result.version_answer_path).c_str(), options.announce ? 1 : 0);
  std::printf("  update list     %s\n", result.update_list_url.c_str());
  if (!result.signature_url.empty()) std::printf("  signature       %s\n", result.signature_url.c_str());
  for (const auto& package : result.packages)
    std::printf("  %-15s %s %12llu bytes\n", package.name.c_str(), package.md5.c_str(),
                static_cast<unsigned long long>(package.size));
  std::printf("  single files    %zu product, %d runtime, %llu bytes\n", result.files.size() - runtime_files,
              runtime_files, static_cast<unsigned long long>(file_bytes));
  return 0;
}
