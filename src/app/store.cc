#include "app/store.h"

#include "data_files.h"
#include "os/files.h"
#include "sub/subscription.h"
#include "util/json_text.h"

namespace murn {
namespace {

constexpr const char* noLink = "ссылка подписки не задана";

// The subscription's member of the state object; "null" without one.
std::shared_ptr<const std::string> subJsonOf(const SubPtr& sub) {
  static const auto none = std::make_shared<const std::string>("null");
  if (!sub) return none;
  return std::make_shared<const std::string>(compactJson(toJson(*sub)));
}

}  // namespace

Store::Store(std::string dir) : dir_(std::move(dir)), subJson_(subJsonOf(nullptr)) {}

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
  sub_ = std::make_shared<const SubInfo>(std::move(fresh));
  subJson_ = subJsonOf(sub_);
  raw_ = std::move(raw);
}

Settings Store::settings() const {
  std::lock_guard lock(mu_);
  return set_;
}

SubPtr Store::sub() const {
  std::lock_guard lock(mu_);
  return sub_;
}

std::string Store::raw() const {
  std::lock_guard lock(mu_);
  return raw_;
}

Store::Snapshot Store::snapshot() const {
  std::lock_guard lock(mu_);
  return {set_, sub_, subJson_, err_};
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
  {
    std::lock_guard lock(mu_);
    ++signOuts_;
    set_.SubURL.clear();
    set_.Email.clear();
    set_.Server = -1;
    sub_ = nullptr;
    subJson_ = subJsonOf(nullptr);
    raw_ = std::string();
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
  std::shared_ptr<const std::string> json;
  if (!got.error) json = subJsonOf(got.info);

  std::lock_guard lock(mu_);
  if (signOuts_ != began) {
    // The user signed out meanwhile: the link this download was for is gone.
    return std::unexpected(Error{.text = noLink, .kind = ErrorKind::overtaken});
  }
  if (got.error) {
    err_ = got.error->text;
    return std::unexpected(*got.error);
  }
  sub_ = std::move(got.info);
  subJson_ = std::move(json);
  raw_ = std::move(got.raw);
  err_.clear();
  if (set_.Server >= int64_t(sub_->Servers.size())) set_.Server = -1;
  // {"info":…,"raw":…}, the record's JSON taken from the state's.
  std::string cache = "{\"info\":";
  cache += *subJson_;
  cache += ",\"raw\":";
  cache += compactJson(OJson(raw_));
  cache += '}';
  (void)writeDataFile(cachePath(dir_), cache);
  return {};
}

}  // namespace murn
