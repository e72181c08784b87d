#pragma once
// Our small analytics kit: property sets and a process-wide recorder that keeps
// tracked events in memory (the newest N) and writes them, one JSON object per
// line in the Sensors Analytics event format, to a local staging file when it
// shuts down. Nothing is sent over the network; a later sender delivers the
// staging file. Any thread may call the recorder (it holds its own lock);
// Init reads, Flush and Shutdown write the staging file.

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sensors_analytics {

namespace utils {

// Named, typed values kept as a JSON object.
class ObjectNode {
 public:
  virtual ~ObjectNode() = default;

  // Longest text value kept, in bytes.
  static constexpr std::size_t kMaxStringBytes = 8192;

  // Sets a text value. A name that is not an identifier, or a value that is
  // not valid UTF-8 or longer than kMaxStringBytes, is dropped and logged
  // (false); the rest of the set is unaffected.
  bool SetString(const std::string& name, const std::string& value);
  // Sets a JSON number; false (logged) for a name that is not an identifier.
  bool SetNumber(const std::string& name, std::int64_t value);

  const Json::Value& ToJson() const { return values_; }

 private:
  Json::Value values_{Json::objectValue};
};

}  // namespace utils

// The properties of one event.
class PropertiesNode : public utils::ObjectNode {};

// The process-wide recorder.
class Sdk {
 public:
  // Starts the recorder. Records already in the staging file are taken back
  // (the newest `max_staging_records`), so nothing staged by an earlier run is
  // lost. False (logged) when the distinct id is empty or 256 bytes or longer,
  // or when the maximum is 0. A repeated call after a success returns true and
  // changes nothing.
  static bool Init(const std::string& staging_file_path, const std::string& server_url,
                   const std::string& distinct_id, bool is_login_id,
                   std::size_t max_staging_records);

  // Holds one "track" record; when more than the maximum are held, the oldest
  // is dropped. False, recording nothing, before a successful Init or for an
  // empty event name.
  static bool Track(const std::string& event, const PropertiesNode& properties);

  // Writes the held records to the staging file now (replacing it as a whole,
  // never leaving a half-written file) and keeps recording: a process that
  // ends without running destructors keeps what was flushed. False when the
  // file could not be written; true with nothing to do before Init.
  static bool Flush();

  // Flush, then releases the recorder; Init may start it again.
  static bool Shutdown();

  // Records held now (0 before Init).
  static std::size_t HeldRecords();
};

}  // namespace sensors_analytics
