#include "app/store.h"

#include <string_view>
#include <vector>

#include "data_files.h"
#include "os/files.h"
#include "sub/subscription.h"
#include "util/json_text.h"

namespace murn {
namespace {

constexpr const char* noLink = "ссылка подписки не задана";

// The subscription's member of the state object, compactJson(toJson(info)), written one server at
// a time as they are read so that neither every server nor a JSON tree of them is ever held. The
// state's tests hold it to compactJson(toJson(info)).
class SubJson {
 public:
  // compactJson(toJson(s)) appended, the common texts written as they are.
  void add(const Server& s) {
    if (count_++ > 0) list_ += ',';
    list_ += "{\"name\":";
    text(s.Name);
    list_ += ",\"proto\":";
    text(s.Proto);
    list_ += ",\"host\":";
    text(s.Host);
    list_ += ",\"port\":";
    list_ += std::to_string(s.Port);
    list_ += ",\"security\":";
    text(s.Security);
    list_ += ",\"transport\":";
    text(s.Transport);
    list_ += '}';
  }
  int64_t count() const { return count_; }

  // The member for `head` (its own Servers ignored) with the servers added.
  std::shared_ptr<const std::string> finish(SubInfo head) {
    head.Servers.clear();
    std::string around = compactJson(toJson(head));  // "servers":null
    if (count_ == 0) return std::make_shared<const std::string>(std::move(around));
    constexpr std::string_view none = "\"servers\":null";
    size_t at = around.find(none);  // the one unquoted: a text's quotes are escaped
    std::string out;
    out.reserve(around.size() + list_.size() + 2);
    out.append(around, 0, at);
    out += "\"servers\":[";
    out += list_;
    out += ']';
    out.append(around, at + none.size());
    list_ = std::string();
    return std::make_shared<const std::string>(std::move(out));
  }

 private:
  // A JSON string: printable ASCII without a byte the JSON writer escapes goes out as it is, any
  // other text through the writer.
  void text(const std::string& v) {
    bool plain = true;
    for (char c : v) {
      plain &= c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    }
    if (!plain) {
      list_ += compactJson(OJson(v));
      return;
    }
    list_ += '"';
    list_ += v;
    list_ += '"';
  }

  std::string list_;
  int64_t count_ = 0;
};

// The JSON object in one of the store's files; nullopt when there is none. A file there that
// cannot be read or is no JSON object (cut short, not UTF-8, nested too deep, not a regular file)
// is kept aside for the user, with a note, before a later write could take its place.
std::optional<OJson> readObject(const std::string& path,
                                const std::function<void(const std::string&)>& note) {
  Result<std::optional<std::string>> text = readDataFile(path);
  if (text && !*text) return std::nullopt;
  if (text) {
    std::optional<OJson> j = parseJson(**text);
    if (j && j->is_object()) return j;
  }
  std::string line = keepDamagedAside(path);
  if (note) note(line);
  return std::nullopt;
}

}  // namespace

Store::KeptPtr Store::keep(std::string raw, SubInfo head, std::shared_ptr<const std::string> json) {
  head.Servers.clear();
  return std::make_shared<const Kept>(Kept{std::move(raw), std::move(head), std::move(json)});
}

Store::Store(std::string dir)
    : dir_(std::move(dir)), none_(std::make_shared<const std::string>("null")) {}

void Store::load(const std::function<void(const std::string&)>& note) {
  Settings set;
  if (std::optional<OJson> saved = readObject(settingsPath(dir_), note))
    set = settingsFromJson(*saved, set);
  // Read before the lock: a note goes out to the log.
  std::optional<OJson> j = readObject(cachePath(dir_), note);
  MutexLock lock(mu_);
  set_ = set;
  if (!j) return;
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
  SubJson json;
  stored.Servers.clear();
  stored.Skipped = forEachServer(raw, [&](const Server& s) { json.add(s); }).Skipped;
  std::shared_ptr<const std::string> member = json.finish(stored);
  install(keep(std::move(raw), std::move(stored), std::move(member)), nullptr);
}

void Store::install(KeptPtr kept, const SubPtr& servers) {
  kept_ = std::move(kept);
  held_ = servers;
}

SubPtr Store::serversOf(const KeptPtr& kept) const {
  if (!kept) return nullptr;
  {
    MutexLock lock(mu_);
    if (kept_ == kept) {
      if (SubPtr held = held_.lock()) return held;
    }
  }
  // The same text gives the same servers.
  SubInfo info = kept->head;
  info.Servers = parseSubscriptionBody(kept->raw).Servers;
  auto sub = std::make_shared<const SubInfo>(std::move(info));
  MutexLock lock(mu_);
  if (kept_ == kept) {
    if (SubPtr held = held_.lock()) return held;  // another reader was quicker
    held_ = sub;
  }
  return sub;
}

std::optional<SubInfo> Store::head() const {
  MutexLock lock(mu_);
  if (!kept_) return std::nullopt;
  return kept_->head;
}

Settings Store::settings() const {
  MutexLock lock(mu_);
  return set_;
}

SubPtr Store::sub() const {
  KeptPtr kept;
  {
    MutexLock lock(mu_);
    kept = kept_;
  }
  return serversOf(kept);
}

std::string Store::raw() const {
  MutexLock lock(mu_);
  return kept_ ? kept_->raw : std::string();
}

Store::Snapshot Store::snapshot() const {
  MutexLock lock(mu_);
  return {set_, kept_ ? kept_->json : none_, err_};
}

Store::Current Store::current() const {
  Settings set;
  KeptPtr kept;
  {
    MutexLock lock(mu_);
    set = set_;
    kept = kept_;
  }
  return {std::move(set), serversOf(kept)};
}

void Store::update(const std::function<void(Settings&)>& change) {
  MutexLock lock(mu_);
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
    MutexLock lock(mu_);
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
  Result<SubPtr> done = download(false);
  if (!done) return std::unexpected(std::move(done).error());
  return {};
}

Result<SubPtr> Store::refreshWithServers() {
  return download(true);
}

Result<SubPtr> Store::download(bool keepServers) {
  std::string link;
  int64_t began;
  {
    MutexLock lock(mu_);
    link = set_.SubURL;
    began = signOuts_;
  }
  if (link.empty()) return fail(noLink);

  SubJson json;
  std::vector<Server> servers;
  std::call_once(deviceOnce_, [this] { device_ = thisDevice(dir_); });
  FetchResult got = fetchSubscriptionRaw(
      link, std::chrono::seconds(20),
      [&](const Server& s) {
        json.add(s);
        if (keepServers) servers.push_back(s);
      },
      device_);
  KeptPtr kept;
  SubPtr withServers;
  std::string cache;
  if (!got.error) {
    // What stays is made before what goes, so that the passing copies end up above it in memory
    // and are given back whole when they are freed.
    auto made = std::make_shared<Kept>();
    made->head = *got.info;
    made->json = json.finish(*got.info);
    // {"info":…,"raw":…}, the record's JSON taken from the state's; the body written as a JSON
    // string without a second copy of it.
    {
      OJson body(std::move(got.raw));
      std::string rawJson = compactJson(body);
      cache.reserve(made->json->size() + rawJson.size() + 16);
      cache = "{\"info\":";
      cache += *made->json;
      cache += ",\"raw\":";
      cache += rawJson;
      cache += '}';
      made->raw = std::move(body.get_ref<std::string&>());
    }
    kept = std::move(made);
    if (keepServers) {
      SubInfo info = kept->head;
      info.Servers = std::move(servers);
      withServers = std::make_shared<const SubInfo>(std::move(info));
    }
  }

  KeptPtr old;  // freed after the lock
  MutexLock lock(mu_);
  if (signOuts_ != began) {
    // The user signed out meanwhile: the link this download was for is gone.
    return std::unexpected(Error{.text = noLink, .kind = ErrorKind::overtaken});
  }
  if (got.error) {
    err_ = got.error->text;
    return std::unexpected(*got.error);
  }
  old = std::move(kept_);
  install(std::move(kept), withServers);
  err_.clear();
  if (set_.Server >= json.count()) set_.Server = -1;
  (void)writeDataFile(cachePath(dir_), cache);
  return withServers;
}

}  // namespace murn
