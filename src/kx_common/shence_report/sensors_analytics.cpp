/*
 * Holds analytics events in memory and stages them in a file across runs, one compact JSON object
 * per line. Init creates the one process-wide Recorder under g_lock and takes back an earlier
 * run's staged lines. Track turns an event and a property set into a record and appends it. Flush
 * and Shutdown write the held records to the staging file by atomic replacement, and Shutdown also
 * discards the Recorder. Without a Recorder, Track returns false while Flush and Shutdown return
 * true. The oldest records are dropped once the limit given to Init is passed.
 */
#include "kx_common/shence_report/sensors_analytics.h"

#include <json/reader.h>
#include <json/writer.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "kx_common/log/logger.h"
#include "platform/atomic_file_writer.h"

namespace sensors_analytics {
namespace {

constexpr char kLibName[] = "vora-cpp";
constexpr char kLibVersion[] = "1.0.0";
constexpr std::size_t kMaxDistinctIdBytes = 255;
constexpr std::size_t kMaxNameBytes = 100;

// Letters, digits and "_", not starting with a digit; "$" names belong to the kit.
bool is_identifier(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  // A leading digit is refused, so "1abc" fails and "_1" passes. "$" fails the character test
  // below, which leaves names such as "$lib" to Track.
  if (name[0] >= '0' && name[0] <= '9') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++p;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte needs `extra` continuation bytes after it: with `extra` 1 and only the lead
    // byte left, end - p is 1 and the sequence is cut short.
    if (static_cast<std::size_t>(end - p) <= extra) return false;
    for (std::size_t i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // This is the smallest code point each length may carry. "\xC3\xA9" decodes to 0xE9, which is
    // at least 0x80 and is accepted. The overlong "\xC0\xAF" gives 0x2F and is refused.
    static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

// No indentation gives one line, and jsoncpp escapes control characters inside strings, so each
// record fills exactly one staging-file line.
std::string compact_line(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

struct Recorder {
  std::string staging_file_path;
  std::string server_url;
  std::string distinct_id;
  bool is_login_id = false;
  std::size_t max_records = 0;
  std::deque<std::string> records;  // one compact JSON object each

  // Appends, then drops from the front until at most max_records remain. Init refuses a limit of
  // 0, which would empty the queue on every call.
  void Hold(std::string record) {
    records.push_back(std::move(record));
    while (records.size() > max_records) records.pop_front();
  }
};

// g_lock guards g_recorder and every member of the Recorder it owns.
std::mutex g_lock;
std::unique_ptr<Recorder> g_recorder;

// Lines of an earlier run's staging file that still hold a JSON object.
void TakeBackStagedRecords(Recorder& recorder) {
  std::ifstream in(recorder.staging_file_path, std::ios::binary);
  if (!in) return;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string line;
  std::size_t dropped = 0;
  while (std::getline(in, line)) {
    // Strips the carriage return of a CRLF line end, so such a file parses the same as an LF one.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    Json::Value value;
    std::string errors;
    if (!reader->parse(line.data(), line.data() + line.size(), &value, &errors) || !value.isObject()) {
      ++dropped;
      continue;
    }
    // Each line is written again in compact form and goes through Hold, so a file longer than the
    // limit keeps only its last max_records lines.
    recorder.Hold(compact_line(value));
  }
  if (dropped) LOG_WARN("[sensors_analytics] %zu unreadable staged records dropped", dropped);
}

}  // namespace

namespace utils {

bool ObjectNode::SetString(const std::string& name, const std::string& value) {
  if (!is_identifier(name)) {
    LOG_WARN("[sensors_analytics] property name [%s] is not valid, dropped", name.c_str());
    return false;
  }
  if (value.size() > kMaxStringBytes) {
    LOG_WARN("[sensors_analytics] property [%s] is %zu bytes long (more than %zu), dropped",
             name.c_str(), value.size(), kMaxStringBytes);
    return false;
  }
  if (!is_valid_utf8(value)) {
    LOG_WARN("[sensors_analytics] property [%s] is not valid UTF-8, dropped", name.c_str());
    return false;
  }
  values_[name] = value;
  return true;
}

bool ObjectNode::SetNumber(const std::string& name, std::int64_t value) {
  if (!is_identifier(name)) {
    LOG_WARN("[sensors_analytics] property name [%s] is not valid, dropped", name.c_str());
    return false;
  }
  values_[name] = static_cast<Json::Int64>(value);
  return true;
}

}  // namespace utils

bool Sdk::Init(const std::string& staging_file_path, const std::string& server_url,
               const std::string& distinct_id, bool is_login_id, std::size_t max_staging_records) {
  std::lock_guard<std::mutex> guard(g_lock);
  // A second Init while a Recorder exists succeeds without applying its arguments.
  if (g_recorder) return true;
  if (distinct_id.empty() || distinct_id.size() > kMaxDistinctIdBytes) {
    LOG_ERROR("[sensors_analytics] init refused: distinct id of %zu bytes (1 to %zu allowed)",
              distinct_id.size(), kMaxDistinctIdBytes);
    return false;
  }
  if (max_staging_records == 0) {
    LOG_ERROR("[sensors_analytics] init refused: no room for staged records");
    return false;
  }
  auto recorder = std::make_unique<Recorder>();
  recorder->staging_file_path = staging_file_path;
  recorder->server_url = server_url;
  recorder->distinct_id = distinct_id;
  recorder->is_login_id = is_login_id;
  recorder->max_records = max_staging_records;
  // Staged records are read in before the Recorder is published, so they sit ahead of every new
  // event in the queue.
  TakeBackStagedRecords(*recorder);
  g_recorder = std::move(recorder);
  return true;
}

bool Sdk::Track(const std::string& event, const PropertiesNode& properties) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_recorder || event.empty()) return false;
  Json::Value record(Json::objectValue);
  record["type"] = "track";
  record["event"] = event;
  record["distinct_id"] = g_recorder->distinct_id;
  record["time"] = static_cast<Json::Int64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
  Json::Value props = properties.ToJson();
  // These are set after ToJson, so these kit fields always hold these values.
  props["$lib"] = kLibName;
  props["$lib_version"] = kLibVersion;
  props["$is_login_id"] = g_recorder->is_login_id;
  record["properties"] = props;
  g_recorder->Hold(compact_line(record));
  return true;
}

namespace {

bool write_staging_file(const std::string& path, const std::deque<std::string>& records) {
  // An empty path means no staging file, so nothing is written and the call counts as success.
  if (path.empty()) return true;
  std::string bytes;
  for (const std::string& line : records) bytes += line + "\n";
  if (!platform::replace_file_atomically(path, bytes)) {
    LOG_ERROR("[sensors_analytics] %zu records could not be written to [%s]", records.size(), path.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool Sdk::Flush() {
  std::string path;
  std::deque<std::string> records;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_recorder) return true;
    path = g_recorder->staging_file_path;
    // The copy is taken under the lock and the file is written after releasing it, so Track does
    // not wait on disk work. The records stay in memory.
    records = g_recorder->records;
  }
  return write_staging_file(path, records);
}

bool Sdk::Shutdown() {
  std::unique_ptr<Recorder> recorder;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // Taking the Recorder out ends tracking at once. Its records are written outside the lock, and
    // a later Init builds a new Recorder that reads this file back.
    recorder = std::move(g_recorder);
  }
  if (!recorder) return true;
  return write_staging_file(recorder->staging_file_path, recorder->records);
}

std::size_t Sdk::HeldRecords() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_recorder ? g_recorder->records.size() : 0;
}

}  // namespace sensors_analytics
