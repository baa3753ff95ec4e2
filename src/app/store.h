// The settings and subscription store of the running instance: the user's settings, the current
// subscription, its raw body and the message of the last failed refresh, kept in two files of the
// data folder: settings.json (written after every change of the settings) and subscription.json
// (written after every successful refresh, removed by forget). Both are written whole (temporary
// file, then rename) with mode 0600, so a crash never leaves half a file behind.
//
// Threads and locking: load() runs once at start-up, before any other task uses the store; every
// other method may be called from any thread. Each takes mu_ itself, only for field copies and the
// quick local file writes that go with them, never across the subscription download, and calls
// nothing outside while holding it; so mu_ is never held together with another lock of the App.
// File writes that fail are ignored: the values in memory stay current.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "records.h"
#include "sub/device.h"
#include "util/mutex.h"
#include "util/result.h"

namespace murn {

class Store {
 public:
  // What the state object reads together, copied under one lock.
  struct Snapshot {
    Settings settings;
    // The compact JSON of the subscription as the state object carries it ("null" without one):
    // written once whenever the subscription changes and shared by every reader until the next
    // change.
    std::shared_ptr<const std::string> subJson;
    std::string error;  // message of the last failed refresh, "" after a good one
  };
  // What the connect sequence reads together: the settings and the subscription they go with.
  struct Current {
    Settings settings;
    SubPtr sub;  // none when no subscription is known
  };

  // `dir` is the folder of both files.
  explicit Store(std::string dir);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Reads both files; what is missing or unreadable keeps its default (no subscription). A file
  // that is there but cannot be read, or holds no JSON object, is kept aside first
  // (keepDamagedAside of data_files.h), so that the next write does not take the user's only copy
  // of it; `note` gets the line for the program's log.
  void load(const std::function<void(const std::string&)>& note = {});

  Settings settings() const;
  // The current subscription with its servers. The store keeps a subscription as its body and
  // its JSON only: the servers are read from the body again (no lock held) when no caller holds
  // them still, so they cost memory only while they are used. Two calls get the same pointer
  // while one of them is held.
  SubPtr sub() const;
  // The current subscription without its servers (every other member), copied under the lock;
  // none without a subscription. Cheap: nothing is read from the body.
  std::optional<SubInfo> head() const;
  // The raw body of the current subscription.
  std::string raw() const;
  Snapshot snapshot() const;
  Current current() const;

  // Applies `change` to the settings under the lock, then saves them. `change` must not call out.
  void update(const std::function<void(Settings&)>& change);
  // A new subscription link: SubURL = link, Server -1 and, when given, Email; saved. The
  // subscription itself stays until the next refresh replaces it.
  void adoptLink(const std::string& link, std::optional<std::string> email = std::nullopt);
  // Sign-out: forgets link, e-mail, server choice, subscription, raw body and refresh error (mode
  // and the Russian-sites switch stay), saves, and deletes subscription.json. A refresh that began
  // before it installs nothing and writes nothing when its download ends.
  void forget();

  // Downloads the subscription at SubURL, naming this device (thisDevice of sub/device.h, read
  // or made in the folder once), and writes its JSON (no lock held), then makes it current: a
  // server choice past its end becomes -1 and subscription.json is written. On failure the current
  // subscription stays and the message is kept as the refresh error; "ссылка подписки не задана"
  // without a link. Overtaken by a sign-out during the download: changes nothing and returns
  // "ссылка подписки не задана" of kind overtaken.
  [[nodiscard]] Status refresh();
  // refresh, handing over the servers it read: the new subscription with its servers, which sub()
  // and current() give (without reading the body again) while it is held. For the connect, which
  // needs every server at once anyway. Errors as refresh's.
  [[nodiscard]] Result<SubPtr> refreshWithServers();

 private:
  // A subscription as the store keeps it; never changed once made.
  struct Kept {
    std::string raw;  // the body, the one copy the program keeps
    SubInfo head;     // every member but the servers
    std::shared_ptr<const std::string> json;
  };
  using KeptPtr = std::shared_ptr<const Kept>;

  // A subscription read from `raw` with the members of `head` (its servers dropped) and its JSON.
  static KeptPtr keep(std::string raw, SubInfo head, std::shared_ptr<const std::string> json);
  // Writes settings.json. Caller holds mu_.
  void save() REQUIRES(mu_);
  // Makes `kept` (none: no subscription) current with `servers` as its servers while someone
  // holds them. Caller holds mu_.
  void install(KeptPtr kept, const SubPtr& servers) REQUIRES(mu_);
  // The subscription of `kept` with its servers: the one still held, or read from the body.
  // Takes mu_ itself, never across the reading.
  SubPtr serversOf(const KeptPtr& kept) const EXCLUDES(mu_);
  // The download of refresh; with `keepServers` the new subscription with its servers comes back
  // (else none).
  Result<SubPtr> download(bool keepServers) EXCLUDES(mu_);

  const std::string dir_;
  // How the downloads name this device: read (or made) in dir_ by the first download.
  std::once_flag deviceOnce_;
  DeviceInfo device_;
  mutable Mutex mu_;
  Settings set_ GUARDED_BY(mu_);
  KeptPtr kept_ GUARDED_BY(mu_);             // none when no subscription is known
  std::shared_ptr<const std::string> none_;  // "null": the state's member without one
  // kept_ with its servers, while someone holds it
  mutable std::weak_ptr<const SubInfo> held_ GUARDED_BY(mu_);
  std::string err_ GUARDED_BY(mu_);
  // forget() calls so far: a refresh keeps the count it began with
  int64_t signOuts_ GUARDED_BY(mu_) = 0;
};

}  // namespace murn
