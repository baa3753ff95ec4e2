#include "singbox/outbound.h"

namespace murn {
namespace {

// The core knows a fixed set of fingerprint names; an empty one and the two random choices get
// the common Chrome one. Compared exactly: "Random" passes through unchanged.
std::string fingerprint(const std::string& fp) {
  if (fp.empty() || fp == "random" || fp == "randomized") return "chrome";
  return fp;
}

Json tlsObject(const Server& s) {
  Json tls = {
      {"enabled", true},
      {"server_name", s.SNI.empty() ? s.Host : s.SNI},
      {"utls", {{"enabled", true}, {"fingerprint", fingerprint(s.FP)}}},
  };
  if (s.Insecure) tls["insecure"] = true;
  if (!s.ALPN.empty() && s.Security == "tls") tls["alpn"] = s.ALPN;
  if (s.Security == "reality") {
    tls["reality"] = {{"enabled", true}, {"public_key", s.PBK}, {"short_id", s.SID}};
  }
  return tls;
}

// Null for plain TCP and any transport the core is not given.
Json transportObject(const Server& s) {
  if (s.Transport == "grpc") return {{"type", "grpc"}, {"service_name", s.Service}};
  if (s.Transport == "ws") {
    Json t = {{"type", "ws"}};
    if (!s.Path.empty()) t["path"] = s.Path;
    if (!s.HostHdr.empty()) t["headers"] = {{"Host", s.HostHdr}};
    return t;
  }
  if (s.Transport == "httpupgrade") {
    Json t = {{"type", "httpupgrade"}};
    if (!s.Path.empty()) t["path"] = s.Path;
    if (!s.HostHdr.empty()) t["host"] = s.HostHdr;
    return t;
  }
  return nullptr;
}

}  // namespace

Json outbound(const std::string& tag, const Server& s) {
  Json o = {
      {"type", s.Proto},
      {"tag", tag},
      {"server", s.IP.empty() ? s.Host : s.IP},
      {"server_port", s.Port},
  };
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
