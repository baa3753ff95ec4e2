#include "app/store.h"

#include <string_view>

#include "data_files.h"
#include "os/files.h"
#include "sub/subscription.h"
#include "util/json_text.h"

namespace murn {
namespace {

constexpr const char* noLink = "ссылка подписки не задана";

// The subscription's member of the state object ("null" without one): compactJson(toJson(*sub)),
// written one server at a time so that no JSON tree of every server is ever built.
std::shared_ptr<const std::string> subJsonOf(const SubPtr& sub) {
  static const auto none = std::make_shared<const std::string>("null");
  if (!sub) return none;
  SubInfo shell;  // the members around "servers"
  shell.Title = sub->Title;
  shell.Expire = sub->Expire;
  shell.Used = sub->Used;
  shell.Total = sub->Total;
  shell.Skipped = sub->Skipped;
  shell.Fetched = sub->Fetched;
  std::string around = compactJson(toJson(shell));
  constexpr std::string_view empty = "\"servers\":null";
  size_t at = around.rfind(empty);  // the one unquoted: the members after it are numbers
  if (sub->Servers.empty() || at == std::string::npos) {
    return std::make_shared<const std::string>(compactJson(toJson(*sub)));
  }
  std::string out;
  out.reserve(around.size() + sub->Servers.size() * 96);
  out.append(around, 0, at);
  out += "\"servers\":[";
  for (size_t i = 0; i < sub->Servers.size(); ++i) {
    if (i > 0) out += ',';
    out += compactJson(toJson(sub->Servers[i]));
  }
  out += ']';
  out.append(around, at + empty.size());
  out.shrink_to_fit();
  return std::make_shared<const std::string>(std::move(out));
}

}  // namespace

Store::KeptPtr Store::keep(std::string raw, const SubPtr& sub) {
  auto kept = std::make_shared<Store::Kept>();
  kept->raw = std::move(raw);
  kept->head.Title = sub->Title;
  kept->head.Expire = sub->Expire;
  kept->head.Used = sub->Used;
  kept->head.Total = sub->Total;
  kept->head.Skipped = sub->Skipped;
  kept->head.Fetched = sub->Fetched;
  kept->json = subJsonOf(sub);
  return kept;
}

Store::Store(std::string dir) : dir_(std::move(dir)), none_(subJsonOf(nullptr)) {}

void Store::load() {
  Settings set;
  if (auto text = readFile(settingsPath(dir_))) {
    if (auto j = parseJson(*text)) set = settingsFromJson(*j, set);
  }
  std::lock_guard lock(mu_);
  set_ = set;

  auto text = readFile(cachePath(dir_));
  if (!text) return;
  auto j = parseJson(*text);
  *text = std::string();  // the file text is not needed past here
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
  j.reset();
  SubInfo fresh = parseSubscriptionBody(raw);
  fresh.Title = stored.Title;
  fresh.Expire = stored.Expire;
  fresh.Used = stored.Used;
  fresh.Total = stored.Total;
  fresh.Fetched = stored.Fetched;
  auto sub = std::make_shared<const SubInfo>(std::move(fresh));
  install(keep(std::move(raw), sub), sub);
}

void Store::install(KeptPtr kept, const SubPtr& servers) {
  kept_ = std::move(kept);
  held_ = servers;
}

SubPtr Store::serversOf(const KeptPtr& kept) const {
  if (!kept) return nullptr;
  {
    std::lock_guard lock(mu_);
    if (kept_ == kept) {
      if (SubPtr held = held_.lock()) return held;
    }
  }
  // The same text gives the same servers.
  SubInfo info = parseSubscriptionBody(kept->raw);
  info.Title = kept->head.Title;
  info.Expire = kept->head.Expire;
  info.Used = kept->head.Used;
  info.Total = kept->head.Total;
  info.Fetched = kept->head.Fetched;
  auto sub = std::make_shared<const SubInfo>(std::move(info));
  std::lock_guard lock(mu_);
  if (kept_ == kept) {
    if (SubPtr held = held_.lock()) return held;  // another reader was quicker
    held_ = sub;
  }
  return sub;
}

Settings Store::settings() const {
  std::lock_guard lock(mu_);
  return set_;
}

SubPtr Store::sub() const {
  KeptPtr kept;
  {
    std::lock_guard lock(mu_);
    kept = kept_;
  }
  return serversOf(kept);
}

std::string Store::raw() const {
  std::lock_guard lock(mu_);
  return kept_ ? kept_->raw : std::string();
}

Store::Snapshot Store::snapshot() const {
  std::lock_guard lock(mu_);
  return {set_, kept_ ? kept_->json : none_, err_};
}

Store::Current Store::current() const {
  Settings set;
  KeptPtr kept;
  {
    std::lock_guard lock(mu_);
    set = set_;
    kept = kept_;
  }
  return {std::move(set), serversOf(kept)};
}

void Store::update(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(mu_);
  change(set_);
  save();
}

void Store::adoptLink(const std::string& link, std::optional<std::string> email) {
  update([&](Settings& s) {
    s.SubURL = link;
    if (email) s.Email = std::move(*email);
    s.Server = -1;
  });
}

void Store::forget() {
  KeptPtr gone;  // freed after the lock
  {
    std::lock_guard lock(mu_);
    ++signOuts_;
    set_.SubURL.clear();
    set_.Email.clear();
    set_.Server = -1;
    gone = std::move(kept_);
    install(nullptr, nullptr);
    err_.clear();
    save();
  }
  (void)removeFile(cachePath(dir_));
}

void Store::save() {
  (void)writeDataFile(settingsPath(dir_), indentedJson(toJson(set_)));
}

Status Store::refresh() {
  std::string link;
  int64_t began;
  {
    std::lock_guard lock(mu_);
    link = set_.SubURL;
    began = signOuts_;
  }
  if (link.empty()) return fail(noLink);

  FetchResult got = fetchSubscriptionRaw(link);
  KeptPtr kept;
  std::string cache;
  if (!got.error) {
    kept = keep(std::move(got.raw), got.info);
    // {"info":…,"raw":…}, the record's JSON taken from the state's.
    cache = "{\"info\":";
    cache += *kept->json;
    cache += ",\"raw\":";
    cache += compactJson(OJson(kept->raw));
    cache += '}';
  }

  KeptPtr old;  // freed after the lock
  std::lock_guard lock(mu_);
  if (signOuts_ != began) {
    // The user signed out meanwhile: the link this download was for is gone.
    return std::unexpected(Error{.text = noLink, .kind = ErrorKind::overtaken});
  }
  if (got.error) {
    err_ = got.error->text;
    return std::unexpected(*got.error);
  }
  old = std::move(kept_);
  install(std::move(kept), got.info);
  err_.clear();
  if (set_.Server >= int64_t(got.info->Servers.size())) set_.Server = -1;
  (void)writeDataFile(cachePath(dir_), cache);
  return {};
}

}  // namespace murn
