#include "singbox/outbound.h"

#include "sub/core_values.h"
#include "util/strings.h"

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
  if (s.Security == "tls") {
    // A ws server behind TLS that is offered h2 picks it, and its WebSocket upgrade then fails:
    // ws speaks HTTP/1.1 only, whatever the link offers.
    if (s.Transport == "ws") {
      tls["alpn"] = Json::array({"http/1.1"});
    } else if (!s.ALPN.empty()) {
      tls["alpn"] = s.ALPN;
    }
  }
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
    // The first bytes ride in the upgrade request's protocol header, where Xray looks for them.
    if (s.EarlyData > 0) {
      t["max_early_data"] = s.EarlyData;
      t["early_data_header_name"] = "Sec-WebSocket-Protocol";
    }
    return t;
  }
  if (s.Transport == "httpupgrade") {
    t["type"] = "httpupgrade";
    if (!s.Path.empty()) t["path"] = s.Path;
    if (!s.HostHdr.empty()) t["host"] = s.HostHdr;
    return t;
  }
  if (s.Transport == "tcp" && s.HeaderType == "http") {
    // tcp dressed as HTTP: the core's plain HTTP transport sends the same request head. Xray's
    // links may list several hosts and paths; the core takes every host and one path.
    t["type"] = "http";
    if (!s.HostHdr.empty()) {
      Json hosts = Json::array();
      for (std::string_view h : splitNonEmpty(s.HostHdr, ',')) hosts.push_back(trimSpace(h));
      t["host"] = std::move(hosts);
    }
    if (std::string_view path = std::string_view(s.Path).substr(0, s.Path.find(','));
        !path.empty()) {
      t["path"] = path;
    }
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
    // The core accepts a flow only on raw TCP without a header.
    if (!s.Flow.empty() && s.Transport == "tcp" && s.HeaderType.empty()) o["flow"] = s.Flow;
    o["packet_encoding"] = "xudp";
  } else {
    o["password"] = s.ID;
  }
  if (s.Security == "tls" || s.Security == "reality") o["tls"] = tlsObject(s);
  if (Json t = transportObject(s); !t.is_null()) o["transport"] = std::move(t);
  return o;
}

}  // namespace murn
