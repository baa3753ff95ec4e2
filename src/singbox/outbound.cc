#include "singbox/outbound.h"

#include "sub/core_values.h"

namespace murn {
namespace {

// The objects of every server are filled member by member: a braced list of pairs would build
// and copy a temporary array per member, which showed in the time for large subscriptions.
Json tlsObject(const Server& s) {
  Json tls = Json::object();
  tls["enabled"] = true;
  tls["server_name"] = s.SNI.empty() ? s.Host : s.SNI;
  Json& utls = tls["utls"];
  utls["enabled"] = true;
  utls["fingerprint"] = std::string(utlsFingerprint(s.FP));
  if (s.Insecure) tls["insecure"] = true;
  if (!s.ALPN.empty() && s.Security == "tls") tls["alpn"] = s.ALPN;
  if (s.Security == "reality") {
    Json& reality = tls["reality"];
    reality["enabled"] = true;
    reality["public_key"] = s.PBK;
    reality["short_id"] = s.SID;
  }
  return tls;
}

// Null for plain TCP and any transport the core is not given.
Json transportObject(const Server& s) {
  Json t = Json::object();
  if (s.Transport == "grpc") {
    t["type"] = "grpc";
    t["service_name"] = s.Service;
    return t;
  }
  if (s.Transport == "ws") {
    t["type"] = "ws";
    if (!s.Path.empty()) t["path"] = s.Path;
    if (!s.HostHdr.empty()) t["headers"]["Host"] = s.HostHdr;
    return t;
  }
  if (s.Transport == "httpupgrade") {
    t["type"] = "httpupgrade";
    if (!s.Path.empty()) t["path"] = s.Path;
    if (!s.HostHdr.empty()) t["host"] = s.HostHdr;
    return t;
  }
  return nullptr;
}

}  // namespace

Json outbound(const std::string& tag, const Server& s) {
  Json o = Json::object();
  o["type"] = s.Proto;
  o["tag"] = tag;
  o["server"] = s.IP.empty() ? s.Host : s.IP;
  o["server_port"] = s.Port;
  if (s.Proto == "vless") {
    o["uuid"] = s.ID;
    // The core accepts a flow only on raw TCP.
    if (!s.Flow.empty() && s.Transport == "tcp") o["flow"] = s.Flow;
    o["packet_encoding"] = "xudp";
  } else {
    o["password"] = s.ID;
  }
  if (s.Security == "tls" || s.Security == "reality") o["tls"] = tlsObject(s);
  if (Json t = transportObject(s); !t.is_null()) o["transport"] = std::move(t);
  return o;
}

}  // namespace murn
