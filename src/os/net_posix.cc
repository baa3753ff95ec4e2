/*
 * Walks two linked lists that the C library allocates, the interface addresses and the resolver's
 * answers, and copies the usable entries out as text. Each list is freed once, after its loop, so
 * the loops skip an entry with continue and do not return early. The functions share no state.
 */
#include "os/net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace murn {
namespace {

int prefixLength(const unsigned char* mask, size_t n) {
  int bits = 0;
  for (size_t i = 0; i < n; ++i) bits += std::popcount(unsigned(mask[i]));
  return bits;
}

}  // namespace

std::vector<std::string> interfaceAddrs() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // getifaddrs leaves these pointers null for an interface that has no address or no netmask.
    if (!it->ifa_addr || !it->ifa_netmask) continue;
    char text[INET6_ADDRSTRLEN] = {};
    int prefix = 0;
    if (it->ifa_addr->sa_family == AF_INET) {
      auto* a = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      auto* m = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask);
      if (!inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) continue;
      prefix = prefixLength(reinterpret_cast<const unsigned char*>(&m->sin_addr), 4);
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      auto* a = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      auto* m = reinterpret_cast<const sockaddr_in6*>(it->ifa_netmask);
      if (!inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text)) continue;
      prefix = prefixLength(reinterpret_cast<const unsigned char*>(&m->sin6_addr), 16);
    } else {
      continue;
    }
    out.push_back(std::string(text) + "/" + std::to_string(prefix));
  }
  freeifaddrs(list);
  return out;
}

Result<std::vector<std::string>> lookupIPv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // With no socket type set, the resolver may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    if (rc == EAI_SYSTEM) {
      // EAI_SYSTEM means that the reason is in errno, which is copied before strerror could change
      // it.
      int err = errno;
      return fail(std::strerror(err), err);
    }
    return fail(gai_strerror(rc), rc);
  }
  std::vector<std::string> out;
  for (addrinfo* it = res; it; it = it->ai_next) {
    if (it->ai_family != AF_INET || !it->ai_addr) continue;
    char text[INET_ADDRSTRLEN] = {};
    auto* a = reinterpret_cast<const sockaddr_in*>(it->ai_addr);
    if (!inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) continue;
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  }
  freeaddrinfo(res);
  return out;
}

}  // namespace murn
