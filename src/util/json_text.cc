#include "util/json_text.h"

namespace murn {
namespace {

// "<", ">" and "&" never occur in JSON outside strings, so escaping them in the finished text is
// the same as escaping them inside every string.
std::string escapeHtmlChars(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

template <class J>
std::string dumpWith(const J& v, int indent) {
  return escapeHtmlChars(v.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace));
}

}  // namespace

std::string compactJson(const Json& v) { return dumpWith(v, -1); }
std::string compactJson(const OJson& v) { return dumpWith(v, -1); }
std::string indentedJson(const Json& v) { return dumpWith(v, 2); }
std::string indentedJson(const OJson& v) { return dumpWith(v, 2); }

std::optional<OJson> parseJson(std::string_view text) {
  OJson v = OJson::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::optional<OJson> parseFirstJson(std::string_view text) {
  OJson v;
  nlohmann::detail::json_sax_dom_parser<OJson> sax(v, /*allow_exceptions=*/false);
  // strict = false: parsing stops after the first complete value.
  bool ok = OJson::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                             /*strict=*/false);
  if (!ok || v.is_discarded()) return std::nullopt;
  return v;
}

}  // namespace murn
