// The frame of the control server: the request guard in front of every "/api/" route, the Host
// rule, the decoding of request bodies, and the reply writers. It keeps no state: the guard reads
// the session token of the App, written once before serving starts, without a lock. Called on the
// connection threads of the HTTP server; any number at once.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "http/http_server.h"
#include "util/json_text.h"

namespace murn {

class App;

// The decoded request body: the members of a JSON object. Empty, never absent, when there is
// nothing usable.
using BodyMap = std::map<std::string, OJson>;

// What an "/api/" route implements: it writes its own reply, normally through jsonOut.
using Endpoint = std::function<void(Response&, Request&, const BodyMap&)>;

inline constexpr std::string_view tokenHeader = "X-Murn-Token";
inline constexpr size_t bodyLimit = 65536;

// The handler registered for `path`: refuses with 403 {"error":"forbidden"} a request without the
// session token (header "X-Murn-Token"; on "/api/events" also the query parameter "t" when the
// header is missing or empty) or with a Host other than ourHost; otherwise decodes the body
// (POST only) and calls `endpoint`.
HttpHandler guard(App& app, const std::string& path, Endpoint endpoint);

// The request's Host (header, or the authority of an absolute-form target) is exactly
// "127.0.0.1:<port>" with the App's port.
bool ourHost(const App& app, const Request& req);

// Only for the method "POST" exactly: the first JSON value in at most 65,536 bytes of the body,
// when it is an object (a repeated key keeps its last value). Anything else gives an empty map.
BodyMap decodeBody(Request& req);

// The first value of `key` in an undecoded query, form-decoded ("+" is a space); "" when absent.
// A pair with a broken escape is skipped, the others still count.
std::string queryValue(std::string_view rawQuery, std::string_view key);

// Same length and same bytes, compared in time that does not depend on where they differ.
// An empty `presented` never matches.
bool tokenMatches(std::string_view presented, std::string_view token);

// Status, "Content-Type" "application/json; charset=utf-8", "Cache-Control" "no-store" and the
// value as compact JSON with a line feed. A failed write is ignored.
void jsonOut(Response& res, int status, const OJson& value);
// The same for a reply already written as JSON text (ending in "\n").
void jsonTextOut(Response& res, int status, std::string_view text);

// The plain error answer: text/plain, "X-Content-Type-Options" "nosniff", the text and a line feed.
void plainError(Response& res, int status, std::string_view text);

// The member under `key` when it is a JSON string, without leading and trailing white space
// (Unicode's, the no-break space included); "" for anything else.
std::string bodyText(const BodyMap& body, const std::string& key);

}  // namespace murn
