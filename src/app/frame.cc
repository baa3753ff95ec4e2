/*
 * Builds the path a request takes to an API endpoint and the helpers that write the answer. The
 * closure made by guard checks the token, then the Host, and only then decodes the body and calls
 * the endpoint, so a refused request never has its body read here. The closure holds the App by
 * reference, so the App must outlive every handler built from it.
 */
#include "app/frame.h"

#include "app/app.h"
#include "util/strings.h"
#include "util/url.h"

namespace murn {

std::string queryValue(std::string_view rawQuery, std::string_view key) {
  while (!rawQuery.empty()) {
    // Splitting before parsing confines a bad escape to its own pair. For "a=1&t=x" the first pass
    // takes "a=1" and leaves "t=x"; with no "&" left the rest becomes empty and the loop ends.
    size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    Result<QueryList> q = parseQuery(pair);
    if (q && !q->empty() && q->front().first == key) return q->front().second;
  }
  return "";
}

bool tokenMatches(std::string_view presented, std::string_view token) {
  if (presented.empty() || presented.size() != token.size()) return false;
  // A differing byte sets bits that later equal bytes cannot clear, so no early exit is needed.
  // The size check above keeps both indexes in range.
  unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); ++i) {
    diff |= static_cast<unsigned char>(presented[i] ^ token[i]);
  }
  return diff == 0;
}

bool ourHost(const App& app, const Request& req) {
  return req.host == "127.0.0.1:" + std::to_string(app.opts.port);
}

BodyMap decodeBody(Request& req) {
  BodyMap out;
  if (req.method != "POST") return out;
  std::optional<OJson> v = parseFirstJson(req.readBody(bodyLimit));
  if (!v || !v->is_object()) return out;
  for (auto& [key, value] : v->items()) out[key] = value;
  return out;
}

HttpHandler guard(App& app, const std::string& path, Endpoint endpoint) {
  // A browser's EventSource cannot set request headers, hence the query fallback for this one
  // path.
  bool queryToken = path == "/api/events";
  return [&app, queryToken, endpoint = std::move(endpoint)](Response& res, Request& req) {
    std::string presented = req.header(tokenHeader);
    if (presented.empty() && queryToken) presented = queryValue(req.rawQuery, "t");
    if (!tokenMatches(presented, app.token) || !ourHost(app, req)) {
      jsonOut(res, 403, OJson{{"error", "forbidden"}});
      return;
    }
    BodyMap body = decodeBody(req);
    endpoint(res, req, body);
  };
}

void jsonOut(Response& res, int status, const OJson& value) {
  jsonTextOut(res, status, compactJson(value) + "\n");
}

void jsonTextOut(Response& res, int status, std::string_view text) {
  res.setHeader("Content-Type", "application/json; charset=utf-8");
  res.setHeader("Cache-Control", "no-store");
  res.setStatus(status);
  res.write(text);
}

void plainError(Response& res, int status, std::string_view text) {
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.setStatus(status);
  res.write(std::string(text) + "\n");
}

std::string bodyText(const BodyMap& body, const std::string& key) {
  auto it = body.find(key);
  // The type test must come first, because get_ref throws when the value is not a string.
  if (it == body.end() || !it->second.is_string()) return "";
  return std::string(trimSpace(it->second.get_ref<const std::string&>()));
}

}  // namespace murn
