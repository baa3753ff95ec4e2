// The settings and subscription store of App: load at start-up, save after every change of the
// settings, refresh to download the subscription and make it current. Both files are written whole
// (temporary file, then rename) with mode 0600, so a crash never leaves half a file behind.
#include "app/app.h"
#include "data_files.h"
#include "os/files.h"
#include "os/paths.h"
#include "sub/subscription.h"
#include "util/json_text.h"

namespace murn {
namespace {

// The folder of both files; the user's data directory when the App was given none.
std::string storeDir(const App& app) {
  return app.opts.dataDir.empty() ? dataDir() : app.opts.dataDir;
}

}  // namespace

void App::load() {
  set = Settings{};
  if (auto text = readFile(settingsPath(storeDir(*this)))) {
    if (auto j = parseJson(*text)) set = settingsFromJson(*j, set);
  }
  if (set.Mode != "tun") set.Mode = "proxy";

  auto text = readFile(cachePath(storeDir(*this)));
  if (!text) return;
  auto j = parseJson(*text);
  if (!j || !j->is_object()) return;
  auto info = j->find("info");
  if (info == j->end() || !info->is_object()) return;
  std::string raw;
  if (auto r = j->find("raw"); r != j->end() && !r->is_null()) {
    if (!r->is_string()) return;
    raw = r->get<std::string>();
  }
  // The cached record has no credentials: the servers come from the raw text again.
  SubInfo stored = subInfoFromJson(*info);
  SubInfo fresh = parseSubscriptionBody(raw);
  fresh.Title = stored.Title;
  fresh.Expire = stored.Expire;
  fresh.Used = stored.Used;
  fresh.Total = stored.Total;
  fresh.Fetched = stored.Fetched;
  sub = std::make_shared<const SubInfo>(std::move(fresh));
  subRaw = std::move(raw);
}

void App::save() {
  (void)writeFileAtomic(settingsPath(storeDir(*this)), indentedJson(toJson(set)), 0600);
}

Status App::refresh() {
  std::string link;
  {
    std::lock_guard lock(mu);
    link = set.SubURL;
  }
  if (link.empty()) return fail("ссылка подписки не задана");

  FetchResult got = fetchSubscriptionRaw(link);

  std::lock_guard lock(mu);
  if (got.error) {
    subErr = got.error->text;
    return std::unexpected(*got.error);
  }
  sub = got.info;
  subRaw = got.raw;
  subErr.clear();
  if (set.Server >= int64_t(sub->Servers.size())) set.Server = -1;
  OJson cache = OJson::object();
  cache["info"] = toJson(*sub);
  cache["raw"] = subRaw;
  (void)writeFileAtomic(cachePath(storeDir(*this)), compactJson(cache), 0600);
  return {};
}

}  // namespace murn
