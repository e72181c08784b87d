// runvane.exe, a stand-in for the client in tests and demos. It checks the
// start data a launcher hands it ("--data=" and the enciphered JSON document),
// appends one line with its verdict to "runvane_report.txt" beside its own
// executable, then stays running for VORA_RUNVANE_SECONDS seconds (default 0,
// at most 600) so that it can be seen as a running client.
//
// Report line: "valid" or "invalid", then key=value fields: pid, exe (the file
// name it runs under), reason (when invalid), and the members it read.

#include <fcntl.h>
#include <unistd.h>

#include <json/json.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "build_settings.h"
#include "kx_common/other/md5.h"
#include "kx_common/other/string_helper.h"

namespace {

constexpr char kDataPrefix[] = "--data=";
// The client's own base channel, which its launcher must name.
constexpr char kBaseChannel[] = "runvanevora";

std::string proof_for(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return kx_common::md5_string_hex(kx_common::string_helper::format_text(
      "%s_%d_%d_%d", build_settings::kProofWord, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
}

struct Verdict {
  bool valid = false;
  std::string reason;
  std::string fields;
};

Verdict check(int argc, char** argv) {
  Verdict v;
  std::string data;
  bool found = false;
  for (int i = 0; i < argc && !found; ++i) {
    std::string arg = argv[i];
    if (arg.rfind(kDataPrefix, 0) == 0) {
      data = arg.substr(sizeof(kDataPrefix) - 1);
      found = true;
    }
  }
  if (!found) return {false, "no-data-argument", ""};
  if (data.empty() || data.size() % 2 != 0 ||
      data.find_first_not_of("0123456789ABCDEF") != std::string::npos)
    return {false, "data-not-upper-case-hex", ""};
  const std::string text = kx_common::string_helper::decrypt_from_hex(data, build_settings::kLaunchKey);
  if (text.size() * 2 != data.size()) return {false, "data-not-deciphered", ""};
  if (text.back() != '\n' || text.find('\n') != text.size() - 1)
    return {false, "not-one-line-of-json", ""};

  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value doc;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &doc, &errors) || !doc.isObject())
    return {false, "not-a-json-object", ""};

  const Json::Value& version = doc["version"];
  const Json::Value& channel = doc["base_channel"];
  const Json::Value& flag = doc["flag"];
  v.fields = "version=" + (version.isInt() ? std::to_string(version.asInt()) : std::string("?")) +
             " base_channel=" + (channel.isString() ? channel.asString() : std::string("?")) +
             " flag=" + (flag.isString() ? flag.asString() : std::string("?"));
  if (doc.size() != 3) return {false, "unexpected-members", v.fields};
  if (!version.isInt() || version.asInt() != build_settings::kInternalVersion)
    return {false, "version", v.fields};
  if (!channel.isString() || channel.asString() != kBaseChannel) return {false, "base_channel", v.fields};
  // Today's proof; one started in the last minute of yesterday still counts.
  std::time_t now = std::time(nullptr);
  if (!flag.isString() || (flag.asString() != proof_for(now) && flag.asString() != proof_for(now - 60)))
    return {false, "flag", v.fields};
  v.valid = true;
  return v;
}

void report(const Verdict& v) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  std::string line = std::string(v.valid ? "valid" : "invalid") + " pid=" + std::to_string(getpid()) +
                     " exe=" + self.filename().string();
  if (!v.reason.empty()) line += " reason=" + v.reason;
  if (!v.fields.empty()) line += " " + v.fields;
  line += "\n";
  int fd = open((self.parent_path() / "runvane_report.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                0644);
  if (fd < 0) return;
  ssize_t written = write(fd, line.data(), line.size());
  (void)written;
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  Verdict v = check(argc, argv);
  report(v);
  double seconds = 0;
  if (const char* text = std::getenv("VORA_RUNVANE_SECONDS")) seconds = std::atof(text);
  if (seconds > 600) seconds = 600;
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return v.valid ? 0 : 1;
}
