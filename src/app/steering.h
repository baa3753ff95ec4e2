// The automatic choice of one launch as the program steers it (see App::watchData): the core's
// control API, the port of the check inbound, the servers left out after a failed check, and what
// the watch of the carrier's connections has seen. Servers are named by their position in the
// subscription, the core's tags being "srv" and that position. Owned by the launch's data-check
// task alone, so it has no lock; its calls wait on the core's control API (short time-outs).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/core_api.h"

namespace murn {

struct App::Steering {
  using Clock = std::chrono::steady_clock;

  explicit Steering(const CoreControl& c) : api(c.apiPort, c.secret), checkPort(c.checkPort) {}

  // The server that carries the traffic now (the selector "proxy", or the URL test's choice
  // while "proxy" follows it); -1 when the core cannot say.
  int64_t carrier() const;
  void leaveOut(int64_t server);
  // The servers not left out, in the core's latency order; empty when the core cannot say.
  std::vector<int64_t> candidates() const;
  // Looks at the open connections: true when one through `server`, first seen within the last
  // 30 s, has received nothing for `still`. Each connection counts once.
  bool stalled(int64_t server, Clock::duration still, Clock::time_point now);

  CoreApi api;
  int checkPort;
  std::set<int64_t> failed;
  struct Seen {
    int64_t download = 0;
    Clock::time_point changedAt, firstSeen;
    bool doubted = false;
  };
  std::map<std::string, Seen> seen;  // by connection id
  Clock::time_point lastDoubt{};
};

// "srv3" for 3; the position of such a tag, -1 for any other text.
std::string serverTag(int64_t server);
int64_t serverOfTag(const std::string& tag);

}  // namespace murn
