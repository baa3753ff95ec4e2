// The one JSON writer and reader of the program. House rules: compact or two-space indent; members
// of maps (nlohmann::json, std::map underneath) in ascending byte order of their keys, records
// (nlohmann::ordered_json) in field order; "<", ">" and "&" written as \u003c, \u003e, \u0026;
// invalid UTF-8 replaced, never fatal. Parsing never throws and refuses arrays and objects nested
// deeper than maxJsonDepth: copying, comparing and writing a value go down its levels recursively,
// so a value read from a file or the network must never be deep enough to run a thread's stack
// out. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace murn {

using Json = nlohmann::json;           // maps: sorted keys
using OJson = nlohmann::ordered_json;  // records: field order

std::string compactJson(const Json& v);
std::string compactJson(const OJson& v);
std::string indentedJson(const Json& v);
std::string indentedJson(const OJson& v);

// How many arrays and objects may lie inside one another in a text that is read. The program's own
// texts go a few levels deep; this leaves room and keeps a copy's recursion far from any stack's
// end.
inline constexpr int maxJsonDepth = 64;

// Why a text was not read.
enum class JsonRefusal {
  invalid,  // not JSON, or not as much of it as asked for
  tooDeep,  // nested deeper than maxJsonDepth (the text is not read further)
};
using JsonRead = std::expected<OJson, JsonRefusal>;

// The whole text must be one JSON value (white space around it allowed); nullopt otherwise.
std::optional<OJson> parseJson(std::string_view text);
// As parseJson, with the reason of a refusal.
JsonRead readJson(std::string_view text);

// A JSON number truncated toward zero and clamped into the 64-bit range; nullopt for anything
// that is not a number.
std::optional<int64_t> truncatedInt64(const OJson& v);

// The first JSON value at the start of `text` (after white space); bytes after it are ignored.
// nullopt when no complete value starts there.
std::optional<OJson> parseFirstJson(std::string_view text);
// As parseFirstJson, with the reason of a refusal.
JsonRead readFirstJson(std::string_view text);

}  // namespace murn
