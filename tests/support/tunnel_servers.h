// The real core as a proxy server on loopback, for end-to-end tests: three inbounds on free ports
// of 127.0.0.1, each named by a share link the program can import:
//   "reality-in"  VLESS with REALITY and the vision flow over TCP, its handshake borrowed from a
//                 local TLS server;
//   "ws-in"       VLESS over ws with TLS (self-signed, so the link allows an insecure certificate);
//   "grpc-in"     Trojan over gRPC with TLS (likewise).
// Keys and certificates come from the core's "generate" commands. The server core logs at level
// info, one line per connection that names its inbound and its destination; crossings() finds
// them. The server core sends on only what goes to "localhost" or a loopback address and refuses
// everything else. Native builds only (the Windows tests under Wine reach the same servers through
// tests/fixtures/tunnel). The destructor stops the server core and the TLS server.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace murn::test {

// Where the servers stand. The default is loopback only; tests in network namespaces name the
// server's own address and the networks of their sites.
struct TunnelPlacement {
  std::string listen = "127.0.0.1";       // the inbounds' address, also the links' server address
  std::vector<std::string> destinations;  // further networks (CIDR) the server core sends on to
  std::string bindAddress;                // the source address of its connections ("": any)
};

class TunnelServers {
 public:
  // `core` is the real core; `dir` an existing folder for keys and the configuration.
  [[nodiscard]] static Result<std::unique_ptr<TunnelServers>> start(const std::string& core,
                                                                    const std::string& dir,
                                                                    const TunnelPlacement& at = {});
  ~TunnelServers();
  TunnelServers(const TunnelServers&) = delete;
  TunnelServers& operator=(const TunnelServers&) = delete;

  static constexpr const char* tags[3] = {"reality-in", "ws-in", "grpc-in"};

  // Share links of the three inbounds, in the order of tags.
  const std::vector<std::string>& links() const;
  // The server core's lines about connections of inbound `tag` to `destination` ("host:port").
  std::vector<std::string> crossings(const std::string& tag, const std::string& destination) const;
  // Every line of the server core so far.
  std::vector<std::string> lines() const;
  // Connections that the REALITY handshake target accepted.
  int handshakeTargetConnections() const;

  struct Impl;

 private:
  explicit TunnelServers(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One HTTP GET of `url` ("http://host:port/path") through the HTTP proxy at 127.0.0.1:`proxyPort`
// in absolute form, read to the end of the connection; the whole exchange is bounded by `limit`.
// What arrived by then, "" when the proxy could not be reached.
std::string fetchThroughProxy(int proxyPort, const std::string& url,
                              std::chrono::seconds limit = std::chrono::seconds(15));

}  // namespace murn::test
