// The endpoints of the subscription and the account: paste a link, sign in, refresh, change the
// settings, sign out, open a page of the site or of the provider, and the import part of
// "/api/show". Each runs on the connection thread of its request and works on the store through
// its methods, which hold the store's lock only for field work and the settings write, never
// across the sign-in or the download.
#include <optional>

#include "app/app.h"
#include "app/endpoints.h"
#include "sub/link_rules.h"
#include "sub/site_login.h"
#include "util/url.h"

namespace murn {
namespace {

const OJson okBody = OJson{{"ok", true}};

void errorOut(Response& res, int status, const std::string& text) {
  jsonOut(res, status, OJson{{"error", text}});
}

// The provider's links come from the subscription's headers: opened only as an https URL with a
// host and without a byte a shell or a command line could read apart (white space, control).
bool providerLink(const std::string& link) {
  for (unsigned char c : link) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  Result<Url> u = parseUrl(link);
  return u && u->scheme == "https" && !u->hostname.empty();
}

// The provider's page named by `what` ("support", "subpage"), "" for any other name or when the
// current subscription gives none.
std::string providerPage(App& app, const std::string& what) {
  if (what != "support" && what != "subpage") return "";
  std::optional<SubInfo> sub = app.store.head();
  if (!sub) return "";
  return what == "support" ? sub->SupportURL : sub->PageURL;
}

void refreshOut(App& app, Response& res) {
  if (auto r = app.store.refresh(); !r) return errorOut(res, 400, r.error().text);
  jsonOut(res, 200, okBody);
}

}  // namespace

void linkEndpoint(App& app, Response& res, Request&, const BodyMap& body) {
  std::string link = bodyText(body, "url");
  if (!validSubURL(link)) {
    return errorOut(res, 400,
                    "Вставьте ссылку подписки из личного кабинета (начинается с https://)");
  }
  app.store.adoptLink(link);
  refreshOut(app, res);
}

void loginEndpoint(App& app, Response& res, Request&, const BodyMap& body) {
  std::string email = bodyText(body, "email");
  std::string password = bodyText(body, "password");
  if (email.empty() || password.empty()) return errorOut(res, 400, "Введите e-mail и пароль");
  auto link = loginSite(app.opts.siteBase, email, password);
  if (!link) {
    int status = link.error().kind == ErrorKind::noSubscription ? 402 : 400;
    return errorOut(res, status, link.error().text);
  }
  app.store.adoptLink(*link, email);
  refreshOut(app, res);
}

void refreshEndpoint(App& app, Response& res, Request&, const BodyMap&) {
  refreshOut(app, res);
}

void settingsEndpoint(App& app, Response& res, Request&, const BodyMap& body) {
  app.store.update([&](Settings& s) {
    if (std::optional<Mode> mode = modeFromText(bodyText(body, "mode"))) s.Mode = *mode;
    if (auto it = body.find("ruDirect"); it != body.end() && it->second.is_boolean()) {
      s.RuDirect = it->second.get<bool>();
    }
    if (auto it = body.find("server"); it != body.end()) {
      if (std::optional<int64_t> index = truncatedInt64(it->second)) s.Server = *index;
    }
  });
  app.page.notify();
  jsonOut(res, 200, okBody);
}

void logoutEndpoint(App& app, Response& res, Request&, const BodyMap&) {
  app.signOut();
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
  if (std::string link = providerPage(app, what); providerLink(link)) app.opts.openLink(link);
  jsonOut(res, 200, okBody);
}

void takeImportLink(App& app, const std::string& link) {
  if (!validImportURL(link, app.opts.siteBase)) return;
  app.store.adoptLink(link);
  // The page learns the outcome from the next state. Without a task to fetch it now, the link
  // stays stored for the next refresh or connect.
  (void)app.tasks.spawn([&app] { (void)app.store.refresh(); });
}

}  // namespace murn
