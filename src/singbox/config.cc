#include "singbox/config.h"

#include "fixed_values.h"
#include "singbox/outbound.h"
#include "singbox/tun_addr.h"
#include "util/ip.h"

namespace murn {
namespace {

Json domainList() {
  Json list = Json::array();
  for (const char* d : ruDomains) list.push_back(d);
  return list;
}

// "/32" routes for the servers' IPv4 addresses, in server order, duplicates kept. A server whose
// lookup failed, or that is given by an IPv6 address, has none.
Json serverAddressList(const std::vector<Server>& servers) {
  Json list = Json::array();
  for (const Server& s : servers) {
    // resolveServers leaves IP empty for a literal host, so Host itself serves as the address
    // then.
    const std::string& addr = (s.IP.empty() && isIPLiteral(s.Host)) ? s.Host : s.IP;
    if (parseIPv4(addr)) list.push_back(addr + "/32");
  }
  return list;
}

// Names that match no rule go to "remote", whose queries travel through the outbound "proxy".
Json dnsSection(bool localRussianNames) {
  Json dns = {
      {"final", "remote"},
      {"servers",
       {
           {{"type", "tls"}, {"tag", "remote"}, {"server", "1.1.1.1"}, {"detour", "proxy"}},
           {{"type", "udp"}, {"tag", "local"}, {"server", "77.88.8.8"}},
       }},
      {"strategy", "ipv4_only"},
  };
  if (localRussianNames) {
    dns["rules"] = Json::array({{{"domain_suffix", domainList()}, {"server", "local"}}});
  }
  return dns;
}

// `tunAddr` and `addresses` matter only in the TUN shape.
Json inbound(bool tun, const std::string& tunAddr, const Json& addresses) {
  if (!tun) {
    return {{"type", "mixed"},
            {"tag", "mixed-in"},
            {"listen", "127.0.0.1"},
            {"listen_port", proxyPort}};
  }
  Json in = {
      {"type", "tun"},
      {"tag", "tun-in"},
      {"interface_name", "MURN"},
      {"address", Json::array({tunAddr.empty() ? std::string(tunCandidates[0]) : tunAddr})},
      {"mtu", 9000},
      {"auto_route", true},
      {"strict_route", true},
      {"stack", "mixed"},
  };
  // Kept off the TUN interface, so that connections to the servers do not loop back into the
  // tunnel.
  if (!addresses.empty()) in["route_exclude_address"] = addresses;
  return in;
}

Json routeSection(const Json& addresses, bool ruDirect, bool checkInbound) {
  Json rules = Json::array();
  rules.push_back({{"action", "sniff"}});
  if (checkInbound)
    rules.push_back({{"inbound", Json::array({"check-in"})}, {"outbound", checkTag}});
  rules.push_back({{"protocol", "dns"}, {"action", "hijack-dns"}});
  rules.push_back({{"ip_is_private", true}, {"outbound", "direct"}});
  if (!addresses.empty()) rules.push_back({{"ip_cidr", addresses}, {"outbound", "direct"}});
  if (ruDirect) rules.push_back({{"domain_suffix", domainList()}, {"outbound", "direct"}});
  return {
      {"rules", std::move(rules)},
      {"final", "proxy"},
      {"auto_detect_interface", true},
      {"default_domain_resolver", "local"},
  };
}

// The outbounds in order: the selector "proxy", for the automatic choice over two or more servers
// the URL test "auto" (and with `control` the selector "check"), the servers, "direct".
Json outboundList(const std::vector<Server>& servers, int64_t index,
                  const std::optional<CoreControl>& control) {
  std::vector<std::string> tags;
  tags.reserve(servers.size());
  for (size_t i = 0; i < servers.size(); ++i) tags.push_back("srv" + std::to_string(i));

  Json outbounds = Json::array();
  outbounds.get_ref<Json::array_t&>().reserve(servers.size() + 4);
  bool automatic = index < 0 || uint64_t(index) >= servers.size();
  std::string chosen = automatic ? (tags.empty() ? "srv0" : tags[0]) : tags[size_t(index)];
  bool urlTest = automatic && servers.size() >= 2;
  if (urlTest) chosen = autoTag;
  Json proxy = {{"type", "selector"},
                {"tag", proxyTag},
                {"outbounds", Json::array({chosen})},
                {"default", chosen}};
  if (urlTest && control) {
    for (const std::string& t : tags) proxy["outbounds"].push_back(t);
    proxy["interrupt_exist_connections"] = true;
  }
  outbounds.push_back(std::move(proxy));
  if (urlTest) {
    outbounds.push_back({{"type", "urltest"},
                         {"tag", autoTag},
                         {"outbounds", tags},
                         {"url", probeURL},
                         {"interval", "3m"}});
  }
  if (urlTest && control) {
    outbounds.push_back(
        {{"type", "selector"}, {"tag", checkTag}, {"outbounds", tags}, {"default", tags[0]}});
  }
  for (size_t i = 0; i < servers.size(); ++i) outbounds.push_back(outbound(tags[i], servers[i]));
  outbounds.push_back({{"type", "direct"}, {"tag", "direct"}});
  return outbounds;
}

}  // namespace

Json configJson(const std::vector<Server>& servers, Mode mode, int64_t index, bool ruDirect,
                const std::string& tunAddr, const std::optional<CoreControl>& control) {
  bool automatic = index < 0 || uint64_t(index) >= servers.size();
  std::optional<CoreControl> steer = automatic && servers.size() >= 2 ? control : std::nullopt;
  bool tun = mode == Mode::tun;
  Json addresses = serverAddressList(servers);
  Json inbounds = Json::array({inbound(tun, tunAddr, addresses)});
  if (steer) {
    inbounds.push_back({{"type", "mixed"},
                        {"tag", "check-in"},
                        {"listen", "127.0.0.1"},
                        {"listen_port", steer->checkPort}});
  }
  Json config = {
      {"log", {{"level", "info"}, {"timestamp", false}}},
      // In TUN mode Russian names are still routed direct, but resolved by the remote server.
      {"dns", dnsSection(ruDirect && !tun)},
      {"inbounds", std::move(inbounds)},
      {"outbounds", outboundList(servers, index, steer)},
      {"route", routeSection(addresses, ruDirect, steer.has_value())},
  };
  if (steer) {
    config["experimental"] = {
        {"clash_api",
         {{"external_controller", "127.0.0.1:" + std::to_string(steer->apiPort)},
          {"secret", steer->secret}}}};
  }
  return config;
}

std::string buildConfig(const std::vector<Server>& servers, Mode mode, int64_t index, bool ruDirect,
                        const std::string& tunAddr, const std::optional<CoreControl>& control) {
  return indentedJson(configJson(servers, mode, index, ruDirect, tunAddr, control));
}

}  // namespace murn
