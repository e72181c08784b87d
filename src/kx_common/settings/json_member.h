#pragma once
// Small helpers shared by the settings files' readers and the launcher's
// documents: JSON parsing and writing, members as text, and values fit for a
// header line. No disk access;
// any thread may call them; nothing throws.

#include <json/json.h>

#include <exception>
#include <memory>
#include <string>

namespace kx_common::settings_helper {

// Parses `text` as one JSON value; false (and `out` null) when it does not parse.
inline bool parse_json(const std::string& text, Json::Value& out) {
  Json::CharReaderBuilder builder;
  std::string errors;
  out = Json::Value();
  try {
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (reader->parse(text.data(), text.data() + text.size(), &out, &errors)) return true;
  } catch (const std::exception&) {
  }
  out = Json::Value();
  return false;
}

// Member `name` of `object` as text: a string as it is, a number or boolean
// in its JSON spelling; empty when `object` is not an object or the member
// is missing, null, an array or an object.
inline std::string json_member_text(const Json::Value& object, const char* name) {
  if (!object.isObject()) return {};
  const Json::Value& member = object[name];
  if (member.isString()) return member.asString();
  if (member.isNumeric() || member.isBool()) return member.asString();
  return {};
}

// The compact text of `value`: one line, characters beyond ASCII written as
// UTF-8 (not escaped), followed by a line feed. The launcher's command-line
// tokens encipher exactly this text.
inline std::string write_compact_json(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value) + "\n";
}

// The indented text of `value` (documents handed between the launcher's own
// parts), characters beyond ASCII written as UTF-8.
inline std::string write_indented_json(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// `text` when it can stand as one header value; empty when it holds a line
// break or a zero character, which would smuggle extra header lines into a
// request block.
inline std::string header_value(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos ? text : std::string();
}

}  // namespace kx_common::settings_helper
