/*
 * Gets the adapter list and the resolver's answers from Windows and turns both into text through
 * one shared address formatter. The adapter list lies in a buffer owned here, while the resolver's
 * list is the system's and is freed after its loop. Only the lookup starts Winsock, on its first
 * call, and that once-flag is the one piece of state kept between calls.
 */
#include "os/net.h"

#include "os/win32_api.h"
// These headers need the types that <winsock2.h> declares.
#include <ws2tcpip.h>
// after ws2tcpip.h
#include <iphlpapi.h>

#include <algorithm>
#include <mutex>

#include "os/sys_error.h"

namespace murn {
namespace {

// Winsock must be started once per process before the resolver is used; it stays started.
void startWinsock() {
  // Threads that arrive during the first call wait here until it is done.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Empty text means another address family or a failed conversion; both callers skip such an entry.
std::string addressText(const SOCKADDR* sa) {
  char text[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(sa);
    if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) return text;
  } else if (sa->sa_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(sa);
    if (inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text)) return text;
  }
  return {};
}

}  // namespace

std::vector<std::string> interfaceAddrs() {
  std::vector<std::string> out;
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  // Starting from the overflow code lets the loop run its first pass.
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the two calls; a few tries are enough.
  for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    // On overflow the call stores the size it needs in `size`: if 16384 bytes are too few and it
    // asks for 20000, the next pass allocates 20000.
    buf.assign(size, 0);
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  // The entries and the addresses they point to lie inside `buf`, so it must stay unchanged during
  // the walk.
  for (auto* ad = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); ad; ad = ad->Next) {
    for (auto* u = ad->FirstUnicastAddress; u; u = u->Next) {
      if (!u->Address.lpSockaddr) continue;
      std::string text = addressText(u->Address.lpSockaddr);
      if (text.empty()) continue;
      out.push_back(text + "/" + std::to_string(unsigned(u->OnLinkPrefixLength)));
    }
  }
  return out;
}

Result<std::vector<std::string>> lookupIPv4(const std::string& host) {
  startWinsock();
  ADDRINFOW hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* res = nullptr;
  std::optional<std::wstring> whost = u16(host);
  // A name that cannot be converted to UTF-16 is reported as a host that was not found.
  if (!whost) return std::unexpected(sysError(WSAHOST_NOT_FOUND));
  int rc = GetAddrInfoW(whost->c_str(), nullptr, &hints, &res);
  // GetAddrInfoW returns its error code directly, so WSAGetLastError is not needed.
  if (rc != 0) return std::unexpected(sysError(rc));
  std::vector<std::string> out;
  for (ADDRINFOW* it = res; it; it = it->ai_next) {
    if (it->ai_family != AF_INET || !it->ai_addr) continue;
    std::string text = addressText(it->ai_addr);
    if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  }
  FreeAddrInfoW(res);
  return out;
}

}  // namespace murn
