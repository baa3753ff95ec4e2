#include "util/json_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace murn {
namespace {

// "<", ">" and "&" never occur in JSON outside strings, so escaping them in the finished text is
// the same as escaping them inside every string.
std::string escapeHtmlChars(std::string s) {
  // Mostly there is nothing to escape: three fast searches then, and the text is kept as it is.
  size_t first = std::min({s.find('<'), s.find('>'), s.find('&')});
  if (first == std::string::npos) return s;
  std::string out(s, 0, first);
  out.reserve(s.size() + 64);
  for (char c : std::string_view(s).substr(first)) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

template <class J>
std::string dumpWith(const J& v, int indent) {
  // As J::dump(), but into a string with room to start with: a large text (the core's
  // configuration) then grows in a few steps instead of many.
  std::string text;
  text.reserve(4096);
  nlohmann::detail::serializer<J> out(nlohmann::detail::output_adapter<char>(text), ' ',
                                      nlohmann::detail::error_handler_t::replace);
  out.dump(v, indent >= 0, /*ensure_ascii=*/false, static_cast<unsigned>(std::max(indent, 0)));
  return escapeHtmlChars(std::move(text));
}

// The reader that builds the value, stopped at the first array or object one level too deep.
// The parser calls these members by the static type, so hiding the base's is enough.
class DepthLimitedReader : public nlohmann::detail::json_sax_dom_parser<OJson> {
 public:
  explicit DepthLimitedReader(OJson& into)
      : json_sax_dom_parser(into, /*allow_exceptions=*/false) {}

  bool start_object(std::size_t len) { return enter() && json_sax_dom_parser::start_object(len); }
  bool start_array(std::size_t len) { return enter() && json_sax_dom_parser::start_array(len); }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }

  bool tooDeep() const { return tooDeep_; }

 private:
  bool enter() {
    tooDeep_ = ++depth_ > maxJsonDepth;
    return !tooDeep_;
  }

  int depth_ = 0;
  bool tooDeep_ = false;
};

// `whole`: the text must be one value and nothing else; otherwise the first value is read and the
// bytes after it are ignored.
JsonRead readDepthLimited(std::string_view text, bool whole) {
  OJson v;
  DepthLimitedReader reader(v);
  bool ok = OJson::sax_parse(text.begin(), text.end(), &reader,
                             nlohmann::json::input_format_t::json, /*strict=*/whole);
  if (reader.tooDeep()) return std::unexpected(JsonRefusal::tooDeep);
  if (!ok || v.is_discarded()) return std::unexpected(JsonRefusal::invalid);
  return v;
}

}  // namespace

std::string compactJson(const Json& v) {
  return dumpWith(v, -1);
}
std::string compactJson(const OJson& v) {
  return dumpWith(v, -1);
}
std::string indentedJson(const Json& v) {
  return dumpWith(v, 2);
}
std::string indentedJson(const OJson& v) {
  return dumpWith(v, 2);
}

std::optional<int64_t> truncatedInt64(const OJson& v) {
  constexpr int64_t top = std::numeric_limits<int64_t>::max();
  constexpr int64_t bottom = std::numeric_limits<int64_t>::min();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    return u > uint64_t(top) ? top : int64_t(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (!v.is_number_float()) return std::nullopt;
  double d = std::trunc(v.get<double>());
  if (std::isnan(d)) return std::nullopt;
  if (d >= 9.2233720368547758e18) return top;
  if (d <= -9.2233720368547758e18) return bottom;
  return int64_t(d);
}

JsonRead readJson(std::string_view text) {
  return readDepthLimited(text, /*whole=*/true);
}

JsonRead readFirstJson(std::string_view text) {
  return readDepthLimited(text, /*whole=*/false);
}

std::optional<OJson> parseJson(std::string_view text) {
  JsonRead v = readJson(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::optional<OJson> parseFirstJson(std::string_view text) {
  JsonRead v = readFirstJson(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace murn
