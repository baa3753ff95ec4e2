/*
 * Runs a sing-box core as a proxy server with three inbounds and offers share links that match its
 * configuration. start() makes keys, writes them to disk, starts the TLS server that REALITY
 * borrows its handshake from, and only then writes the configuration, which needs that server's
 * port. The core's output collects in one log, which start() searches for the sign of readiness
 * and crossings() for connections. fetchThroughProxy() shares none of this state: it is a small
 * HTTP client for sending a request through a local proxy.
 */
#include "support/tunnel_servers.h"

#include <array>
#include <functional>
#include <utility>  // Boost.Asio 1.81 uses std::exchange without including it

#include <boost/asio.hpp>

#include "core/direct_launch.h"
#include "os/files.h"
#include "os/paths.h"
#include "support/fake_core.h"
#include "support/real_core.h"
#include "support/tls_server.h"
#include "util/json_text.h"

namespace murn::test {

namespace {

// These three values go into both the server configuration and the links. A client that imports a
// link is accepted only while the two sides agree.
const std::string serverUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
const std::string trojanPassword = "trojan-secret";
const std::string shortId = "6ba85179e30d4fc2";

// `handshake` is the port of a TLS server that already listens; the other three are for the core
// to listen on.
struct Ports {
  int reality, ws, grpc, handshake;
};

// Returns the JSON text of the core's configuration. The key and certificate files serve the ws
// and gRPC inbounds; `privateKey` serves REALITY alone, which shows no certificate file of its
// own.
std::string serverConfig(const Ports& p, const std::string& privateKey, const std::string& keyPath,
                         const std::string& certPath, const TunnelPlacement& at) {
  Json tls = {{"enabled", true},
              {"server_name", "localhost"},
              {"key_path", keyPath},
              {"certificate_path", certPath}};
  Json reality = {{"enabled", true},
                  {"server_name", "localhost"},
                  {"reality",
                   {{"enabled", true},
                    {"handshake", {{"server", "127.0.0.1"}, {"server_port", p.handshake}}},
                    {"private_key", privateKey},
                    {"short_id", Json::array({shortId})}}}};
  Json inbounds = Json::array();
  inbounds.push_back(
      {{"type", "vless"},
       {"tag", "reality-in"},
       {"listen", at.listen},
       {"listen_port", p.reality},
       {"users", Json::array({{{"uuid", serverUuid}, {"flow", "xtls-rprx-vision"}}})},
       {"tls", reality}});
  inbounds.push_back({{"type", "vless"},
                      {"tag", "ws-in"},
                      {"listen", at.listen},
                      {"listen_port", p.ws},
                      {"users", Json::array({{{"uuid", serverUuid}}})},
                      {"tls", tls},
                      {"transport", {{"type", "ws"}, {"path", "/ws"}}}});
  inbounds.push_back({{"type", "trojan"},
                      {"tag", "grpc-in"},
                      {"listen", at.listen},
                      {"listen_port", p.grpc},
                      {"users", Json::array({{{"name", "t"}, {"password", trojanPassword}}})},
                      {"tls", tls},
                      {"transport", {{"type", "grpc"}, {"service_name", "tunnel"}}}});
  // Only loopback destinations leave the server: anything else a client sends (the program's
  // latency probe, the automatic choice's test) is refused here and never reaches the network.
  Json reachable = Json::array({"127.0.0.0/8", "::1/128"});
  for (const std::string& net : at.destinations) reachable.push_back(net);
  Json route = {
      {"rules",
       Json::array(
           {{{"domain", Json::array({"localhost"})}, {"outbound", "direct"}},
            {{"ip_cidr", reachable}, {"outbound", "direct"}},
            {{"domain", Json::array({"localhost"})}, {"invert", true}, {"action", "reject"}}})},
      {"final", "direct"}};
  Json direct = {{"type", "direct"}, {"tag", "direct"}};
  if (!at.bindAddress.empty()) direct["inet4_bind_address"] = at.bindAddress;
  // Level info is needed: start() waits for a line of the core's log, and crossings() reads its
  // connection lines.
  Json c = {{"log", {{"level", "info"}, {"timestamp", false}}},
            {"inbounds", inbounds},
            {"outbounds", Json::array({direct})},
            {"route", route}};
  return indentedJson(c);
}

}  // namespace

// Lives on the heap, so `log` keeps its address when start() hands the pointer on after giving the
// log's callbacks to the core.
struct TunnelServers::Impl {
  std::unique_ptr<TlsServer> handshakeTarget;
  LaunchLog log;
  StopFn stop;
  std::vector<std::string> links;
};

Result<std::unique_ptr<TunnelServers>> TunnelServers::start(const std::string& core,
                                                            const std::string& dir,
                                                            const TunnelPlacement& at) {
  Result<RealityKeys> reality = generateRealityKeys(core);
  if (!reality) return std::unexpected(reality.error());
  Result<TlsKeys> tlsKeys = generateTlsKeys(core, "localhost");
  if (!tlsKeys) return std::unexpected(tlsKeys.error());
  std::string keyPath = joinPath(dir, "key.pem"), certPath = joinPath(dir, "cert.pem");
  // The configuration names these files only by path, so both must exist before the core starts.
  if (Status s = writeFileAtomic(keyPath, tlsKeys->keyPem); !s) return std::unexpected(s.error());
  if (Status s = writeFileAtomic(certPath, tlsKeys->certPem); !s) return std::unexpected(s.error());

  auto impl = std::make_unique<Impl>();
  Result<std::unique_ptr<TlsServer>> target =
      TlsServer::start(tlsKeys->keyPem, tlsKeys->certPem, "handshake target");
  if (!target) return std::unexpected(target.error());
  impl->handshakeTarget = std::move(*target);

  Ports p{freePort(), freePort(), freePort(), impl->handshakeTarget->port()};
  std::string configPath = joinPath(dir, "server.json");
  if (Status s =
          writeFileAtomic(configPath, serverConfig(p, reality->privateKey, keyPath, certPath, at));
      !s)
    return std::unexpected(s.error());
  Result<StopFn> stop = startDirect(core, configPath, impl->log.onLine(), impl->log.exits);
  if (!stop) return std::unexpected(stop.error());
  impl->stop = *stop;
  // Wrapped before the wait below, so that a failed wait runs the destructor and stops the core.
  // The earlier error returns drop a bare Impl, whose `stop` is not set yet and must not be
  // called.
  auto servers = std::unique_ptr<TunnelServers>(new TunnelServers(std::move(impl)));
  if (!servers->impl_->log.waitFor("sing-box started")) {
    std::string all;
    for (const std::string& l : servers->lines()) all += "\n" + l;
    return fail("the server core did not start:" + all);
  }

  auto on = [&at](int port) { return "@" + at.listen + ":" + std::to_string(port); };
  // The order must follow `tags`. Each link repeats its inbound's settings: `pbk` is the public
  // half of the configured private key, and %2Fws decodes to the path "/ws".
  servers->impl_->links = {
      "vless://" + serverUuid + on(p.reality) +
          "?type=tcp&security=reality&pbk=" + reality->publicKey + "&sid=" + shortId +
          "&sni=localhost&fp=chrome&flow=xtls-rprx-vision#REALITY",
      "vless://" + serverUuid + on(p.ws) +
          "?type=ws&security=tls&path=%2Fws&host=localhost&sni=localhost&allowInsecure=1#WS",
      "trojan://" + trojanPassword + on(p.grpc) +
          "?type=grpc&serviceName=tunnel&security=tls&sni=localhost&allowInsecure=1&alpn=h2#gRPC",
  };
  return servers;
}

TunnelServers::TunnelServers(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The core is stopped while the log and the handshake server still exist; impl_ goes only after
// this body.
TunnelServers::~TunnelServers() {
  impl_->stop();
  (void)impl_->log.exitText();
}

const std::vector<std::string>& TunnelServers::links() const {
  return impl_->links;
}

// Both searches must succeed in the same line; the tag is looked for with its brackets, as
// "[ws-in]".
std::vector<std::string> TunnelServers::crossings(const std::string& tag,
                                                  const std::string& destination) const {
  std::vector<std::string> out;
  for (const std::string& l : impl_->log.lines())
    if (l.find("[" + tag + "]") != std::string::npos && l.find(destination) != std::string::npos)
      out.push_back(l);
  return out;
}

std::vector<std::string> TunnelServers::lines() const {
  return impl_->log.lines();
}

int TunnelServers::handshakeTargetConnections() const {
  return impl_->handshakeTarget->connections();
}

std::string fetchThroughProxy(int proxyPort, const std::string& url, std::chrono::seconds limit) {
  namespace asio = boost::asio;
  using boost::system::error_code;
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  std::string reply;
  std::string host = url.substr(7, url.find('/', 7) - 7);
  // "Connection: close" asks for the end of the connection after the reply, which is what ends the
  // read loop before the limit.
  std::string request =
      "GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  std::array<char, 4096> buf;
  // Each successful read queues the next. The end of the connection arrives as an error, so
  // nothing more is queued and run_for() returns.
  std::function<void(error_code, size_t)> onRead = [&](error_code ec, size_t n) {
    reply.append(buf.data(), n);
    if (!ec) s.async_read_some(asio::buffer(buf), onRead);
  };
  s.async_connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(proxyPort)},
                  [&](error_code ec) {
                    if (ec) return;
                    asio::async_write(s, asio::buffer(request), [&](error_code wec, size_t) {
                      if (!wec) s.async_read_some(asio::buffer(buf), onRead);
                    });
                  });
  // The handlers run here, in the calling thread, so the locals they capture by reference are
  // still alive. A failed connect leaves no work and returns early with an empty reply.
  io.run_for(limit);
  return reply;
}

}  // namespace murn::test
