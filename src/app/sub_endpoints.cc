// The endpoints of the subscription and the account: paste a link, sign in, refresh, change the
// settings, sign out, open a page of the site, and the import part of "/api/show". Each runs on
// the connection thread of its request; mu is held only for field work and the settings write,
// never across the sign-in or the download.
#include <cmath>
#include <limits>
#include <thread>

#include "app/app.h"
#include "app/endpoints.h"
#include "sub/link_rules.h"
#include "sub/site_login.h"
#include "data_files.h"
#include "os/files.h"
#include "os/paths.h"

namespace murn {
namespace {

const OJson okBody = OJson{{"ok", true}};

void errorOut(Response& res, int status, const std::string& text) {
  jsonOut(res, status, OJson{{"error", text}});
}

void refreshOut(App& app, Response& res) {
  if (auto r = app.refresh(); !r) return errorOut(res, 400, r.error().text);
  jsonOut(res, 200, okBody);
}

// A JSON number truncated toward zero and held to the 64-bit range.
int64_t truncatedIndex(const OJson& v) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    return u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                             : int64_t(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  double d = std::trunc(v.get<double>());
  if (std::isnan(d)) return -1;
  if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return int64_t(d);
}

std::string cacheFile(const App& app) {
  return cachePath(app.opts.dataDir.empty() ? dataDir() : app.opts.dataDir);
}

}  // namespace

void linkEndpoint(App& app, Response& res, Request&, const BodyMap& body) {
  std::string link = bodyText(body, "url");
  if (!validSubURL(link)) {
    return errorOut(res, 400,
                    "Вставьте ссылку подписки из личного кабинета (начинается с https://)");
  }
  {
    std::lock_guard lock(app.mu);
    app.set.SubURL = link;
    app.set.Server = -1;
    app.save();
  }
  refreshOut(app, res);
}

void loginEndpoint(App& app, Response& res, Request&, const BodyMap& body) {
  std::string email = bodyText(body, "email");
  std::string password = bodyText(body, "password");
  if (email.empty() || password.empty()) return errorOut(res, 400, "Введите e-mail и пароль");
  auto link = loginSite(app.opts.siteBase, email, password);
  if (!link) {
    if (link.error().text == "NO_SUB") {
      return errorOut(res, 402, "У аккаунта нет активной подписки. Оформите её на сайте.");
    }
    return errorOut(res, 400, link.error().text);
  }
  {
    std::lock_guard lock(app.mu);
    app.set.SubURL = *link;
    app.set.Email = email;
    app.set.Server = -1;
    app.save();
  }
  refreshOut(app, res);
}

void refreshEndpoint(App& app, Response& res, Request&, const BodyMap&) {
  refreshOut(app, res);
}

void settingsEndpoint(App& app, Response& res, Request&, const BodyMap& body) {
  {
    std::lock_guard lock(app.mu);
    std::string mode = bodyText(body, "mode");
    if (mode == "tun" || mode == "proxy") app.set.Mode = mode;
    if (auto it = body.find("ruDirect"); it != body.end() && it->second.is_boolean()) {
      app.set.RuDirect = it->second.get<bool>();
    }
    if (auto it = body.find("server"); it != body.end() && it->second.is_number()) {
      app.set.Server = truncatedIndex(it->second);
    }
    app.save();
  }
  app.notifyState();
  jsonOut(res, 200, okBody);
}

void logoutEndpoint(App& app, Response& res, Request&, const BodyMap&) {
  app.core.Stop();
  {
    std::lock_guard lock(app.mu);
    app.set.SubURL.clear();
    app.set.Email.clear();
    app.set.Server = -1;
    app.sub = nullptr;
    app.subRaw.clear();
    app.subErr.clear();
    app.save();
  }
  (void)removeFile(cacheFile(app));
  jsonOut(res, 200, okBody);
}

void openEndpoint(App& app, Response& res, Request&, const BodyMap& body) {
  static const std::pair<const char*, const char*> pages[] = {
      {"cabinet", "/account.html"},
      {"buy", "/account.html#buy"},
      {"register", "/auth.html?mode=register"},
      {"site", "/"},
      {"terms", "/terms.html"},
  };
  std::string what = bodyText(body, "what");
  for (const auto& [name, path] : pages) {
    if (what == name) app.opts.openLink(app.opts.siteBase + path);
  }
  jsonOut(res, 200, okBody);
}

void takeImportLink(App& app, const std::string& link) {
  if (!validImportURL(link, app.opts.siteBase)) return;
  {
    std::lock_guard lock(app.mu);
    app.set.SubURL = link;
    app.set.Server = -1;
    app.save();
  }
  // The page learns the outcome from the next state.
  app.tasks.spawn([&app] { (void)app.refresh(); });
}

}  // namespace murn
