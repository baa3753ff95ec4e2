#include "singbox/resolve.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "os/net.h"
#include "util/ip.h"

namespace murn {
namespace {

using Addrs = Result<std::vector<std::string>>;

// Owned jointly by the caller and every lookup thread, so a lookup that finishes after the caller
// gave up writes into memory that is still alive.
struct Pending {
  std::mutex mu;
  std::condition_variable done;
  std::vector<std::optional<Addrs>> results;  // one per server; nullopt while its lookup runs
  size_t running = 0;
};

}  // namespace

std::vector<Server> resolveServers(const std::vector<Server>& servers, RingLog& log,
                                   ResolveOptions opts) {
  std::vector<Server> out = servers;
  auto lookup = opts.lookup ? opts.lookup : lookupIPv4;
  auto state = std::make_shared<Pending>();
  state->results.resize(out.size());
  auto deadline = std::chrono::steady_clock::now() + opts.deadline;

  std::vector<bool> looked(out.size(), false);
  for (size_t i = 0; i < out.size(); ++i) {
    if (isIPLiteral(out[i].Host)) continue;
    looked[i] = true;
    {
      std::lock_guard lock(state->mu);
      ++state->running;
    }
    try {
      std::thread([state, lookup, i, host = out[i].Host] {
        Addrs r = lookup(host);
        std::lock_guard lock(state->mu);
        state->results[i] = std::move(r);
        if (--state->running == 0) state->done.notify_all();
      }).detach();
    } catch (const std::system_error& e) {
      std::lock_guard lock(state->mu);
      state->results[i] = fail(e.what());
      --state->running;
    }
  }

  std::vector<std::optional<Addrs>> results;
  {
    std::unique_lock lock(state->mu);
    state->done.wait_until(lock, deadline, [&] { return state->running == 0; });
    results = state->results;  // a copy: late lookups may still write into theirs
  }

  for (size_t i = 0; i < out.size(); ++i) {
    if (!looked[i]) continue;
    Server& s = out[i];
    std::string reason;
    if (!results[i]) {
      reason = "истекло время ожидания ответа";
    } else if (!*results[i]) {
      reason = results[i]->error().text;
    } else {
      const std::vector<std::string>& addrs = **results[i];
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
