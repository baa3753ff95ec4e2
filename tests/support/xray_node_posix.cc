/*
 * Gathers key material from Xray and the real core, builds a server configuration and the matching
 * share links from it, then runs Xray as a child process and follows its output. start() sets the
 * order: keys and certificate files, the handshake target, the configuration that needs its port,
 * the links, the process, and last the thread that drains its output. The configuration and the
 * links read the same NodeKeys and the same constants, which is what keeps server and client in
 * agreement. Queries afterwards work on the fixed link list or on a copy of the lines drained so
 * far.
 */
#include "support/xray_node.h"

#include <thread>

#include "os/files.h"
#include "os/paths.h"
#include "os/process.h"
#include "support/child_lines.h"
#include "support/panel_subscription.h"
#include "support/real_core.h"
#include "support/tls_server.h"
#include "support/wait.h"
#include "util/json_text.h"
#include "util/strings.h"

namespace murn::test {
namespace {

using namespace std::chrono_literals;

// One id serves all VLESS inbounds, so a log line is told apart by its inbound tag and not by the
// user.
const std::string nodeUuid = "3f1c2a9e-7b4d-4e21-9c55-0a8e6b2d1f43";
const std::string tlsName = "node.example";
// Stands both in the inbound's "serverNames" and in the links' sni; REALITY takes a client for its
// own only when the two agree.
const std::string realityName = "reality.example";
const std::string nodeShortId = "8f3a1c5e9b2d4067";
// Trojan passwords as users get them: panels make them with ':' inside.
const std::string trojanTcpPassword = "p4ss:w0rd";
const std::string trojanWsPassword = "ws:p4ss:2";
const std::string trojanGrpcPassword = "grpc:p4ss";

// The ports of the inbounds; "net"'s ports are its own.
enum NodePort {
  // Two links lead to this port, and likewise to trojanPort and xhttpPort, so their connections
  // carry the same inbound tag.
  realityPort = 10443,
  realityGrpcPort = 10444,
  wsPort = 10445,
  upgradePort = 10446,
  tcpHttpPort = 10080,
  trojanPort = 10447,
  trojanWsPort = 10448,
  trojanGrpcPort = 10449,
  xhttpPort = 10450,
  vlessEncPort = 10451,
};

// Each pair is split between the sides: the private key and `decryption` go into the inbounds, the
// public key and `encryption` into the links.
struct NodeKeys {
  std::string realityPrivate, realityPublic;
  std::string decryption, encryption;  // VLESS Encryption, server's and client's
  TlsKeys tls;                         // "node.example", also the REALITY handshake target's
  std::string certFile, keyFile, pin;  // pin: the certificate's SHA-256 as hex
  // Stays 0 until start() has the handshake target listening. realityStream() writes it into
  // "target", so nodeConfig() must not run before it is set.
  int handshakePort = 0;
};

// What follows "label: " on the first line of `output` whose label is `label` or, with `inside`,
// holds it ("Password (PublicKey)"); "" when there is none.
std::string labelled(const std::string& output, std::string_view label, bool inside = false) {
  for (std::string_view line : splitNonEmpty(output, '\n')) {
    size_t colon = line.find(':');
    // Lines without a colon are passed over. The split is at the first colon, so a value that
    // holds colons itself stays whole.
    if (colon == std::string_view::npos) continue;
    std::string_view name = trimSpace(line.substr(0, colon));
    // "Password (PublicKey): abc" has the name "Password (PublicKey)". Looked up as "PublicKey"
    // with `inside` it gives "abc"; the exact comparison would skip the line.
    if (inside ? name.find(label) != std::string_view::npos : name == label)
      return std::string(trimSpace(line.substr(colon + 1)));
  }
  return "";
}

// The first JSON string value of `key` in the output of "vlessenc" (its X25519 pair).
std::string quotedValue(const std::string& output, const std::string& key) {
  // The output is searched as text and not parsed, so the mark must match to the character, with
  // one space after the colon. For "decryption" the mark is 15 characters long and the value
  // starts right behind it.
  std::string mark = "\"" + key + "\": \"";
  size_t at = output.find(mark);
  if (at == std::string::npos) return "";
  at += mark.size();
  size_t end = output.find('"', at);
  // A value without its closing quote gives "", the same as a missing key, so the caller has one
  // case to test.
  return end == std::string::npos ? "" : output.substr(at, end - at);
}

Result<NodeKeys> makeNodeKeys(const std::string& xray, const std::string& core,
                              const std::string& dir) {
  NodeKeys k;
  CoreCommand x25519 = TRY(runCoreCommand(xray, {"x25519"}));
  k.realityPrivate = labelled(x25519.output, "PrivateKey");
  k.realityPublic = labelled(x25519.output, "PublicKey", true);
  // The whole output goes into the error: if Xray words its labels differently, the message shows
  // the new wording.
  if (k.realityPrivate.empty() || k.realityPublic.empty())
    return fail("xray x25519: " + x25519.output);
  CoreCommand enc = TRY(runCoreCommand(xray, {"vlessenc"}));
  k.decryption = quotedValue(enc.output, "decryption");
  k.encryption = quotedValue(enc.output, "encryption");
  if (k.decryption.empty() || k.encryption.empty()) return fail("xray vlessenc: " + enc.output);

  k.tls = TRY(generateTlsKeys(core, tlsName));
  k.keyFile = joinPath(dir, "node-key.pem");
  k.certFile = joinPath(dir, "node-cert.pem");
  // Both files must exist before the hash command below, which reads the certificate from disk;
  // the TLS inbounds also name them by path.
  TRY(writeFileAtomic(k.keyFile, k.tls.keyPem));
  TRY(writeFileAtomic(k.certFile, k.tls.certPem));
  CoreCommand hash = TRY(runCoreCommand(xray, {"tls", "hash", "--cert", k.certFile}));
  k.pin = labelled(hash.output, "Leaf SHA256");
  // A SHA-256 is 32 bytes, thus 64 hex digits. This also catches the "" that labelled() returns
  // when the label is missing.
  if (k.pin.size() != 64) return fail("xray tls hash: " + hash.output);
  return k;
}

// The common part of a TLS inbound's stream; the caller adds the settings of its transport, such
// as "wsSettings", to the returned object.
Json tlsStream(const std::string& network, const NodeKeys& k) {
  return {{"network", network},
          {"security", "tls"},
          {"tlsSettings",
           {{"serverName", tlsName},
            {"certificates",
             Json::array({{{"certificateFile", k.certFile}, {"keyFile", k.keyFile}}})}}}};
}

// The target is on loopback, which is "net"'s own because Xray runs in that namespace too. The
// empty entry in "shortIds" also admits a client that sends no short id; the links send
// nodeShortId.
Json realityStream(const std::string& network, const NodeKeys& k) {
  return {{"network", network},
          {"security", "reality"},
          {"realitySettings",
           {{"show", false},
            {"target", "127.0.0.1:" + std::to_string(k.handshakePort)},
            {"xver", 0},
            {"serverNames", Json::array({realityName})},
            {"privateKey", k.realityPrivate},
            {"shortIds", Json::array({"", nodeShortId})}}}};
}

Json vlessInbound(const std::string& tag, int port, Json stream, const std::string& flow = "",
                  const std::string& decryption = "none") {
  Json user = {{"id", nodeUuid}, {"email", tag + "@node"}};
  // The key is left out when there is no flow; only the vision inbound passes one.
  if (!flow.empty()) user["flow"] = flow;
  return {{"tag", tag},
          {"listen", serverAddr},
          {"port", port},
          {"protocol", "vless"},
          {"settings", {{"clients", Json::array({user})}, {"decryption", decryption}}},
          {"streamSettings", std::move(stream)}};
}

Json trojanInbound(const std::string& tag, int port, const std::string& password, Json stream) {
  return {{"tag", tag},
          {"listen", serverAddr},
          {"port", port},
          {"protocol", "trojan"},
          {"settings",
           {{"clients", Json::array({{{"password", password}, {"email", tag + "@node"}}})}}},
          {"streamSettings", std::move(stream)}};
}

// Tags, paths and service names here have their counterparts in nodeLinks(): a tag must equal the
// link's `inbound`, and "/ws" or "vlgrpc" must be what the link's query says, or the connection
// fails at the transport.
Json nodeInbounds(const NodeKeys& k) {
  Json ws = tlsStream("ws", k);
  ws["wsSettings"] = {{"path", "/ws"}};
  Json upgrade = tlsStream("httpupgrade", k);
  upgrade["httpupgradeSettings"] = {{"path", "/up"}};
  // TCP dressed as HTTP: the request Xray's own clients send, and its answer.
  Json tcpHttp = {{"network", "raw"},
                  {"security", "none"},
                  {"rawSettings",
                   {{"header",
                     {{"type", "http"},
                      {"request",
                       {{"version", "1.1"},
                        {"method", "GET"},
                        {"path", Json::array({"/hdr"})},
                        {"headers", {{"Host", Json::array({"cdn.example"})}}}}},
                      {"response", {{"version", "1.1"}, {"status", "200"}, {"reason", "OK"}}}}}}}};
  Json realityGrpc = realityStream("grpc", k);
  realityGrpc["grpcSettings"] = {{"serviceName", "vlgrpc"}};
  Json trojanWs = tlsStream("ws", k);
  trojanWs["wsSettings"] = {{"path", "/tws"}};
  Json trojanGrpc = tlsStream("grpc", k);
  trojanGrpc["grpcSettings"] = {{"serviceName", "trgrpc"}};
  Json xhttp = tlsStream("xhttp", k);
  xhttp["xhttpSettings"] = {{"path", "/xh"}, {"mode", "auto"}};
  return Json::array({
      vlessInbound("vless-reality-vision", realityPort, realityStream("raw", k),
                   "xtls-rprx-vision"),
      vlessInbound("vless-reality-grpc", realityGrpcPort, realityGrpc),
      vlessInbound("vless-ws-tls", wsPort, ws),
      vlessInbound("vless-httpupgrade-tls", upgradePort, upgrade),
      vlessInbound("vless-tcp-http", tcpHttpPort, tcpHttp),
      trojanInbound("trojan-tls", trojanPort, trojanTcpPassword, tlsStream("raw", k)),
      trojanInbound("trojan-ws-tls", trojanWsPort, trojanWsPassword, trojanWs),
      trojanInbound("trojan-grpc-tls", trojanGrpcPort, trojanGrpcPassword, trojanGrpc),
      vlessInbound("vless-xhttp-tls", xhttpPort, xhttp),
      vlessInbound("vless-encryption", vlessEncPort, Json{{"network", "raw"}, {"security", "none"}},
                   "", k.decryption),
  });
}

// The log level must include warnings, because start() recognises a running Xray by a warning
// line. With "AsIs" a host name is not resolved for routing, so the address rule matches only
// destinations given as addresses within sitesNet; a request by name ends in the blackhole.
// "sendThrough" makes a site see the node's address as its peer.
std::string nodeConfig(const NodeKeys& k) {
  // Outbounds: the first one takes what no rule names, so that is the blackhole.
  Json c = {
      {"log", {{"loglevel", "info"}}},
      {"inbounds", nodeInbounds(k)},
      {"outbounds",
       Json::array({{{"protocol", "blackhole"}, {"tag", "block"}},
                    {{"protocol", "freedom"}, {"tag", "direct"}, {"sendThrough", serverAddr}}})},
      {"routing",
       {{"domainStrategy", "AsIs"},
        {"rules",
         Json::array(
             {{{"type", "field"}, {"ip", Json::array({sitesNet})}, {"outboundTag", "direct"}}})}}}};
  return indentedJson(c);
}

// Only `name` is encoded here. `user` and `query` go in as they are, so callers write query values
// already encoded, and a password keeps its ':' in the link.
NodeLink nodeLink(const std::string& scheme, const std::string& user, int port,
                  const std::string& query, const std::string& name, const std::string& inbound,
                  const std::string& leftOut = "") {
  std::string link = scheme + "://" + user + "@" + serverAddr + ":" + std::to_string(port) + "?" +
                     query + "#" + percentEncoded(name);
  return {name, link, inbound, leftOut};
}

std::vector<NodeLink> nodeLinks(const NodeKeys& k) {
  // Leaves out fp, which the REALITY links set differently.
  const std::string reality = "security=reality&pbk=" + k.realityPublic + "&sni=" + realityName +
                              "&sid=" + nodeShortId + "&spx=%2F";
  // allowInsecure is needed because the certificate is self-signed.
  const std::string tls = "security=tls&sni=" + tlsName + "&allowInsecure=1&fp=chrome";
  const std::string both = "alpn=h2%2Chttp%2F1.1";
  // Links to be left out stand between links to be kept, so skipping one must not disturb its
  // neighbours. A path such as "%2Fws%3Fed%3D2048" decodes to "/ws?ed=2048"; its '?' and '=' are
  // encoded so that they stay part of the value. The pinned Trojan link uses the same inbound and
  // password as "Варшава Trojan" and is left out for its pcs alone.
  return {
      nodeLink("vless", nodeUuid, realityPort,
               "type=tcp&encryption=none&" + reality + "&fp=chrome&flow=xtls-rprx-vision",
               "Амстердам REALITY", "vless-reality-vision"),
      nodeLink("vless", nodeUuid, realityPort,
               "type=raw&encryption=none&" + reality +
                   "&fp=randomizednoalpn&flow=xtls-rprx-vision-udp443",
               "Амстердам REALITY raw", "vless-reality-vision"),
      nodeLink("vless", nodeUuid, xhttpPort,
               "type=xhttp&encryption=none&path=%2Fxh&host=" + tlsName + "&mode=auto&" + tls +
                   "&alpn=h2",
               "Стокгольм XHTTP", "vless-xhttp-tls", "xhttp"),
      nodeLink("vless", nodeUuid, realityGrpcPort,
               "type=grpc&serviceName=vlgrpc&mode=gun&encryption=none&" + reality + "&fp=chrome",
               "Амстердам gRPC", "vless-reality-grpc"),
      nodeLink(
          "vless", nodeUuid, wsPort,
          "type=ws&encryption=none&path=%2Fws%3Fed%3D2048&host=" + tlsName + "&" + tls + "&" + both,
          "Франкфурт WS", "vless-ws-tls"),
      nodeLink("trojan", trojanTcpPassword, trojanPort,
               "type=tcp&security=tls&sni=" + tlsName + "&fp=chrome&pcs=" + k.pin,
               "Варшава закреплённый", "trojan-tls", "закреплённый сертификат"),
      nodeLink("vless", nodeUuid, upgradePort,
               "type=httpupgrade&encryption=none&path=%2Fup%3Fed%3D2048&host=" + tlsName + "&" +
                   tls + "&" + both,
               "Франкфурт HTTPUpgrade", "vless-httpupgrade-tls"),
      nodeLink("vless", nodeUuid, xhttpPort,
               "type=xhttp&encryption=none&path=%2Fxh&host=" + tlsName + "&mode=packet-up&" + tls +
                   "&alpn=h2",
               "Стокгольм XHTTP packet-up", "vless-xhttp-tls", "xhttp"),
      nodeLink(
          "vless", nodeUuid, tcpHttpPort,
          "type=tcp&encryption=none&headerType=http&host=cdn.example&path=%2Fhdr&security=none",
          "Хельсинки TCP HTTP", "vless-tcp-http"),
      nodeLink("vless", nodeUuid, vlessEncPort,
               "type=tcp&encryption=" + k.encryption + "&security=none", "Рига VLESS Encryption",
               "vless-encryption", "шифрование VLESS"),
      nodeLink("trojan", trojanTcpPassword, trojanPort, "type=tcp&" + tls, "Варшава Trojan",
               "trojan-tls"),
      nodeLink("trojan", trojanWsPassword, trojanWsPort,
               "type=ws&path=%2Ftws&host=" + tlsName + "&" + tls, "Варшава Trojan WS",
               "trojan-ws-tls"),
      nodeLink("trojan", trojanGrpcPassword, trojanGrpcPort,
               "type=grpc&serviceName=trgrpc&mode=gun&" + tls + "&alpn=h2", "Варшава Trojan gRPC",
               "trojan-grpc-tls"),
  };
}

}  // namespace

Result<std::string> xrayBinary() {
  std::string path = getEnv("MURN_XRAY");
  if (path.empty())
    return fail(
        "MURN_XRAY is not set: run the tests through scripts/test, or set it to the output of "
        "scripts/setup-xray (Xray-core 26.3.27)");
  if (!fileExists(path))
    return fail("MURN_XRAY names " + path + ", which does not exist: run scripts/setup-xray");
  return path;
}

// Members are destroyed in reverse order, so the handshake target goes last, after the process
// that connects to it.
struct XrayNode::Impl {
  std::unique_ptr<TlsServer> handshakeTarget;
  // Shared with the reader thread, which holds its own reference for as long as it drains.
  std::shared_ptr<ChildProcess> xray;
  std::thread reader;
  ChildLines lines;
  std::vector<NodeLink> links;
};

XrayNode::XrayNode(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The order matters: the reader drains Xray's output, so the process is ended first and the join
// can return. The join must come before Impl is destroyed, since the thread writes into `lines`
// and destroying a joinable std::thread terminates the program.
XrayNode::~XrayNode() {
  if (impl_->xray) {
    impl_->xray->kill();
    (void)impl_->xray->wait();
  }
  if (impl_->reader.joinable()) impl_->reader.join();
}

Result<std::unique_ptr<XrayNode>> XrayNode::start(const std::string& xray, const std::string& core,
                                                  const std::string& dir, const Netns& net) {
  NodeKeys keys = TRY(makeNodeKeys(xray, core, dir));
  auto impl = std::make_unique<Impl>();
  impl->handshakeTarget =
      TRY(TlsServer::start(keys.tls.keyPem, keys.tls.certPem, "handshake target"));
  // The port is known only once the target listens, and the configuration below contains it.
  keys.handshakePort = impl->handshakeTarget->port();
  std::string configPath = joinPath(dir, "xray.json");
  TRY(writeFileAtomic(configPath, nodeConfig(keys)));
  impl->links = nodeLinks(keys);

  std::string ip = TRY(findTool("ip"));
  ChildProcess started =
      TRY(ChildProcess::start(ip, net.execArgs({xray, "run", "-c", configPath})));
  impl->xray = std::make_shared<ChildProcess>(std::move(started));
  // From here the node owns the process: the error return below also runs the destructor, which
  // kills Xray and joins the reader.
  auto node = std::unique_ptr<XrayNode>(new XrayNode(std::move(impl)));
  Impl& m = *node->impl_;
  // The reference to Impl stays valid when `node` is returned, because moving the unique_ptr does
  // not move the object on the heap.
  m.reader = std::thread([&m, child = m.xray] { m.lines.drain(child); });
  // "[Warning] core: Xray 26.3.27 started"
  bool up = waitUntil(
      [&] {
        // The two parts are matched separately so that the version between them may change.
        for (const std::string& l : m.lines.copy())
          if (l.find("core: Xray") != std::string::npos && l.ends_with(" started")) return true;
        return false;
      },
      10s, 20ms);
  if (up) return node;
  std::string all;
  for (const std::string& l : m.lines.copy()) all += "\n" + l;
  return fail("Xray did not start:" + all);
}

const std::vector<NodeLink>& XrayNode::links() const {
  return impl_->links;
}

std::vector<std::string> XrayNode::accepted(const std::string& tag,
                                            const std::string& destination) const {
  // "from 198.18.0.1:40112 accepted tcp:198.18.1.1:80 [vless-ws-tls -> direct] email: ..."
  std::vector<std::string> out;
  // The bracket before the tag and the space after it fix both ends, so "vless-reality" would not
  // match "[vless-reality-vision -> direct]". The outbound behind the tag is not compared.
  for (const std::string& l : impl_->lines.copy()) {
    if (l.find(" accepted ") != std::string::npos && l.find("[" + tag + " ") != std::string::npos &&
        l.find(destination) != std::string::npos)
      out.push_back(l);
  }
  return out;
}

std::vector<std::string> XrayNode::lines() const {
  return impl_->lines.copy();
}

}  // namespace murn::test
