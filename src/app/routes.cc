// The route table of the control server, the page, the logo and the liveness probe.
#include <map>
#include <memory>

#include "app/app.h"
#include "app/endpoints.h"
#include "app/frame.h"
#include "util/embedded.h"

namespace murn {
namespace {

// Inline scripts and styles may run, but connections stay on this origin and no site may frame the
// page.
constexpr std::string_view pagePolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'";

// "/" and every path outside the table.
void pageHandler(App& app, Response& res, Request& req) {
  if (!ourHost(app, req)) return plainError(res, 403, "forbidden");
  if (req.path != "/") return plainError(res, 404, "404 page not found");
  std::string page(embedded::ui_index);
  if (size_t at = page.find("{{TOKEN}}"); at != std::string::npos) {
    // 9 is the length of "{{TOKEN}}"; only its first occurrence is filled in.
    page.replace(at, 9, app.token);
  }
  res.setHeader("Content-Type", "text/html; charset=utf-8");
  // Keeps the page, and the token inside it, out of the browser's cache.
  res.setHeader("Cache-Control", "no-store");
  res.setHeader("Content-Security-Policy", pagePolicy);
  res.write(page);
}

}  // namespace

HttpHandler App::handler() {
  using Fn = void (*)(App&, Response&, Request&, const BodyMap&);
  // The returned handler shares ownership of this table, so it outlives the call. Nothing is added
  // after registration, which lets connection threads look up routes without a lock.
  auto routes = std::make_shared<std::map<std::string, HttpHandler>>();
  auto api = [&](const std::string& path, Fn fn) {
    (*routes)[path] = guard(*this, path, [this, fn](Response& res, Request& req, const BodyMap& b) {
      fn(*this, res, req, b);
    });
  };
  (*routes)["/logo.svg"] = [](Response& res, Request&) {
    // This route and "/ping" bypass guard and answer without a token or Host check, so neither may
    // return session data.
    res.setHeader("Content-Type", "image/svg+xml");
    res.write(embedded::ui_logo);
  };
  (*routes)["/ping"] = [](Response& res, Request&) { res.write("murn"); };
  api("/api/state", stateEndpoint);
  api("/api/events", eventsEndpoint);
  api("/api/quit", quitEndpoint);
  api("/api/show", showEndpoint);
  api("/api/link", linkEndpoint);
  api("/api/login", loginEndpoint);
  api("/api/refresh", refreshEndpoint);
  api("/api/settings", settingsEndpoint);
  api("/api/logout", logoutEndpoint);
  api("/api/open", openEndpoint);
  api("/api/connect", connectEndpoint);
  api("/api/disconnect", disconnectEndpoint);

  return [this, routes](Response& res, Request& req) {
    // Paths match exactly: "/api/state/" is not in the table and ends in pageHandler's 404.
    auto it = routes->find(req.path);
    if (it != routes->end()) return it->second(res, req);
    pageHandler(*this, res, req);
  };
}

}  // namespace murn
