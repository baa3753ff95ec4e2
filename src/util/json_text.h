// The one JSON writer and reader of the program. House rules: compact or two-space indent; members
// of maps (nlohmann::json, std::map underneath) in ascending byte order of their keys, records
// (nlohmann::ordered_json) in field order; "<", ">" and "&" written as \u003c, \u003e, \u0026;
// invalid UTF-8 replaced, never fatal. Parsing never throws. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace murn {

using Json = nlohmann::json;          // maps: sorted keys
using OJson = nlohmann::ordered_json;  // records: field order

std::string compactJson(const Json& v);
std::string compactJson(const OJson& v);
std::string indentedJson(const Json& v);
std::string indentedJson(const OJson& v);

// The whole text must be one JSON value (white space around it allowed); nullopt otherwise.
std::optional<OJson> parseJson(std::string_view text);

// A JSON number truncated toward zero and clamped into the 64-bit range; nullopt for anything
// that is not a number.
std::optional<int64_t> truncatedInt64(const OJson& v);

// The first JSON value at the start of `text` (after white space); bytes after it are ignored.
// nullopt when no complete value starts there.
std::optional<OJson> parseFirstJson(std::string_view text);

}  // namespace murn
