// The servers' IPv4 addresses, looked up just before a connect so that the core dials a fixed
// address and the configuration can route the servers' own addresses past the tunnel.
//
// Called by the connect sequence without any App lock held. Each server given by a host name gets
// one lookup on a detached thread of its own, all at once; the call returns when every lookup has
// finished or the deadline has passed, whichever comes first. A lookup still running then keeps
// only shared state of its own alive and never touches the caller's data or the log. Failures are
// written to `log` (through the log's own lock) and are never an error of the connect.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/ring_log.h"
#include "records.h"
#include "util/result.h"

namespace murn {

struct ResolveOptions {
  // Blocking IPv4 lookup of one host; lookupIPv4 from os/net.h unless a test replaces it.
  std::function<Result<std::vector<std::string>>(const std::string& host)> lookup;
  std::chrono::milliseconds deadline{6000};
};

// Copies of `servers` in the same order. A server named by a host that resolves gets `IP` = the
// first IPv4 address and, when its `SNI` is empty, `SNI` = its host, so TLS still names the host.
// Servers given by an IP literal get no lookup and keep `IP` empty. A failed or late lookup adds
// "не удалось найти IP сервера <host>: <reason>" to `log` and leaves that server unchanged.
std::vector<Server> resolveServers(const std::vector<Server>& servers, RingLog& log,
                                   ResolveOptions opts = {});

}  // namespace murn
