#include "singbox/resolve.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "os/net.h"
#include "util/ip.h"
#include "util/mutex.h"
#include "util/thread_start.h"

namespace murn {
namespace {

using Addrs = Result<std::vector<std::string>>;

// Lookups that run at once, at most: a large subscription names thousands of hosts.
constexpr size_t maxLookups = 32;

// Owned jointly by the caller and every worker, so a lookup that finishes after the caller gave
// up writes into memory that is still alive.
// `hosts` is written before the first worker starts and only read afterwards.
struct Pending {
  Mutex mu;
  CondVar done;
  std::vector<std::string> hosts;  // the distinct names, in order of first use
  // one per name; nullopt until its lookup returns
  std::vector<std::optional<Addrs>> results GUARDED_BY(mu);
  size_t next GUARDED_BY(mu) = 0;       // the first name no worker has taken
  size_t finished GUARDED_BY(mu) = 0;   // names with a result
  bool givenUp GUARDED_BY(mu) = false;  // the caller has gone: take no further name
};

// One worker: takes the next name until none is left or the caller has given up.
void work(const std::shared_ptr<Pending>& state, const ResolveOptions::Lookup& lookup) {
  MutexLock lock(state->mu);
  while (!state->givenUp && state->next < state->hosts.size()) {
    size_t i = state->next++;
    std::string host = state->hosts[i];
    lock.unlock();
    Addrs r = lookup(host);
    lock.lock();
    state->results[i] = std::move(r);
    if (++state->finished == state->hosts.size()) state->done.notifyAll();
  }
}

}  // namespace

std::vector<Server> resolveServers(const std::vector<Server>& servers, RingLog& log,
                                   ResolveOptions opts) {
  std::vector<Server> out = servers;
  ResolveOptions::Lookup lookup = opts.lookup ? opts.lookup : lookupIPv4;
  auto deadline = std::chrono::steady_clock::now() + opts.deadline;

  // Each distinct name is looked up once, whatever the number of servers naming it.
  auto state = std::make_shared<Pending>();
  std::map<std::string, size_t> index;
  std::vector<std::optional<size_t>> hostOf(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    if (isIPLiteral(out[i].Host)) continue;
    auto [it, added] = index.try_emplace(out[i].Host, state->hosts.size());
    if (added) state->hosts.push_back(out[i].Host);
    hostOf[i] = it->second;
  }
  {
    MutexLock lock(state->mu);
    state->results.resize(state->hosts.size());
  }

  size_t workers = std::min(maxLookups, state->hosts.size());
  size_t started = 0;
  std::string startError;
  for (size_t w = 0; w < workers; ++w) {
    try {
      startThread([state, lookup] { work(state, lookup); }).detach();
      ++started;
    } catch (const std::system_error& e) {
      startError = e.what();
      break;  // the workers already running take every name in turn
    }
  }

  std::vector<std::optional<Addrs>> results;
  {
    MutexLock lock(state->mu);
    if (started == 0) {
      // Not one worker: every name fails with the reason.
      for (auto& r : state->results) r = fail(startError);
      state->finished = state->hosts.size();
    }
    while (state->finished != state->hosts.size() && state->done.waitUntil(state->mu, deadline)) {
    }
    state->givenUp = true;
    results = state->results;  // a copy: late lookups may still write into theirs
  }

  for (size_t i = 0; i < out.size(); ++i) {
    if (!hostOf[i]) continue;
    Server& s = out[i];
    const std::optional<Addrs>& result = results[*hostOf[i]];
    std::string reason;
    if (!result) {
      reason = "истекло время ожидания ответа";
    } else if (!*result) {
      reason = result->error().text;
    } else {
      const std::vector<std::string>& addrs = **result;
      if (!addrs.empty()) {
        s.IP = addrs.front();
        if (s.SNI.empty()) s.SNI = s.Host;
      }
      continue;
    }
    log.add("не удалось найти IP сервера " + s.Host + ": " + reason);
  }
  return out;
}

}  // namespace murn
