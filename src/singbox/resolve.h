// The servers' IPv4 addresses, looked up just before a connect so that the core dials a fixed
// address and the configuration can route the servers' own addresses past the tunnel.
//
// Called by the connect sequence with no App lock held but its own (connMu). Each distinct host
// name is looked up once, however many servers name it, by at most 32 detached worker threads at
// a time; the call returns when every lookup has finished or the deadline has passed, whichever
// comes first. Names not yet taken by then are not looked up at all, and a lookup still running
// keeps only shared state of its own alive and never touches the caller's data or the log.
// Failures are written to `log` (through the log's own lock), one line per server, and are never
// an error of the connect.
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
  using Lookup = std::function<Result<std::vector<std::string>>(const std::string& host)>;
  // Blocking IPv4 lookup of one host; lookupIPv4 from os/net.h unless a test replaces it. Called
  // from the worker threads, up to 32 at once.
  Lookup lookup;
  std::chrono::milliseconds deadline{6000};
};

// Copies of `servers` in the same order. A server named by a host that resolves gets `IP` = the
// first IPv4 address and, when its `SNI` is empty, `SNI` = its host, so TLS still names the host.
// Servers given by an IP literal get no lookup and keep `IP` empty. A failed or late lookup adds
// "не удалось найти IP сервера <host>: <reason>" to `log` for each server naming that host and
// leaves those servers unchanged.
std::vector<Server> resolveServers(const std::vector<Server>& servers, RingLog& log,
                                   ResolveOptions opts = {});

}  // namespace murn
