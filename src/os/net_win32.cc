#include "os/net.h"

// winsock2.h must come before windows.h, which iphlpapi.h pulls in.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <algorithm>
#include <mutex>

namespace murn {
namespace {

std::string toUtf8(const wchar_t* w, int len) {
  if (len <= 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, len, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring toUtf16(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring out(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
  return out;
}

// The system's text for a Winsock status, without the trailing line break.
std::string systemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD len = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (len > 0 && buf) text = toUtf8(buf, int(len));
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "ошибка " + std::to_string(code);
  return text;
}

// Winsock must be started once per process before the resolver is used; it stays started.
void startWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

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
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the two calls; a few tries are enough.
  for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    buf.assign(size, 0);
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return out;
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
  std::wstring whost = toUtf16(host);
  int rc = GetAddrInfoW(whost.c_str(), nullptr, &hints, &res);
  if (rc != 0) return fail(systemMessage(DWORD(rc)), rc);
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
