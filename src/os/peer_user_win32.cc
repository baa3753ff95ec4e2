#include "os/win32_api.h"
// These headers need the types that <windows.h> declares.
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "os/peer_user.h"
#include "os/proc_net_tcp.h"

namespace murn {
namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h) CloseHandle(h);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The TOKEN_USER of a process, in a buffer of its own; empty when it cannot be read.
std::vector<unsigned char> tokenUser(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  OwnedHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buf(size);
  if (!GetTokenInformation(raw, TokenUser, buf.data(), size, &size)) return {};
  return buf;
}

bool sameUserAsThisProcess(DWORD pid) {
  if (pid == GetCurrentProcessId()) return true;
  // A process that cannot be opened (another user's, or one that ended) counts as another user's.
  OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  std::vector<unsigned char> theirs = tokenUser(process.get());
  std::vector<unsigned char> ours = tokenUser(GetCurrentProcess());
  if (theirs.empty() || ours.empty()) return false;
  return EqualSid(reinterpret_cast<TOKEN_USER*>(theirs.data())->User.Sid,
                  reinterpret_cast<TOKEN_USER*>(ours.data())->User.Sid) != FALSE;
}

// The system's table of TCP sockets of `family` in the form `kind`; nullopt when it cannot be read
// (it grew past the room given five times over, or the call failed).
std::optional<std::vector<unsigned char>> tcpTable(ULONG family, TCP_TABLE_CLASS kind) {
  std::vector<unsigned char> buf;
  ULONG size = 0;
  DWORD rc = ERROR_INSUFFICIENT_BUFFER;
  for (int i = 0; i < 5 && rc == ERROR_INSUFFICIENT_BUFFER; ++i) {
    buf.resize(size + 4096);
    size = static_cast<ULONG>(buf.size());
    rc = GetExtendedTcpTable(buf.data(), &size, FALSE, family, kind, 0);
  }
  if (rc != NO_ERROR) return std::nullopt;
  return buf;
}

// The process that owns the socket whose local end is `local` and remote end `remote`; 0 when
// the table names none (under Wine: a process outside Wine).
std::optional<DWORD> owningPid(const sockaddr_in& local, const sockaddr_in& remote) {
  std::optional<std::vector<unsigned char>> buf =
      tcpTable(AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS);
  if (!buf) return std::nullopt;
  auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf->data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    // The ports are in network byte order in the low 16 bits.
    if (row.dwLocalAddr == local.sin_addr.s_addr &&
        static_cast<u_short>(row.dwLocalPort) == local.sin_port &&
        row.dwRemoteAddr == remote.sin_addr.s_addr &&
        static_cast<u_short>(row.dwRemotePort) == remote.sin_port) {
      return row.dwOwningPid;
    }
  }
  return std::nullopt;
}

bool underWine() {
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
  }();
  return wine;
}

// A whole file of the Unix side through Wine's drive Z: (files of /proc report no size).
std::string readUnixFile(const wchar_t* path) {
  OwnedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    (void)file.release();
    return "";
  }
  std::string text;
  char buf[16384];
  DWORD n = 0;
  while (text.size() < (16u << 20) && ReadFile(file.get(), buf, sizeof buf, &n, nullptr) && n > 0)
    text.append(buf, n);
  return text;
}

// Under Wine every socket is a Unix socket, whether a Wine process or a Unix program holds it: the
// owner uid of the peer's socket is compared with the uid that this prefix's processes run as.
// (Wine's own table names the owning process by scanning every process's descriptors, far too
// slow for each connection, and knows no process outside Wine.)
bool unixSideSameUser(const sockaddr_in& peer, const sockaddr_in& ours) {
  std::optional<uint32_t> owner =
      tcpOwnerUid(readUnixFile(L"Z:\\proc\\net\\tcp"), {peer.sin_addr.s_addr, peer.sin_port},
                  {ours.sin_addr.s_addr, ours.sin_port});
  std::optional<uint32_t> self = statusEffectiveUid(readUnixFile(L"Z:\\proc\\self\\status"));
  return owner && self && *owner == *self;
}

// The processes that listen for connections to 127.0.0.1:`port` (bound to 127.0.0.1 or to every
// address, IPv4 or IPv6); nullopt when a table cannot be read.
std::optional<std::vector<DWORD>> loopbackListenerPids(int port) {
  std::vector<DWORD> pids;
  const u_short netPort = htons(static_cast<u_short>(port));
  for (ULONG family : {AF_INET, AF_INET6}) {
    std::optional<std::vector<unsigned char>> buf = tcpTable(family, TCP_TABLE_OWNER_PID_LISTENER);
    if (!buf) return std::nullopt;
    if (family == AF_INET) {
      auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf->data());
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        if (static_cast<u_short>(row.dwLocalPort) != netPort) continue;
        if (row.dwLocalAddr == htonl(INADDR_LOOPBACK) || row.dwLocalAddr == htonl(INADDR_ANY))
          pids.push_back(row.dwOwningPid);
      }
    } else {
      auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buf->data());
      static const unsigned char any6[16] = {};
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
        if (static_cast<u_short>(row.dwLocalPort) != netPort) continue;
        // Only a dual-stack socket on every address takes IPv4 connections.
        if (std::memcmp(row.ucLocalAddr, any6, sizeof any6) == 0) pids.push_back(row.dwOwningPid);
      }
    }
  }
  return pids;
}

}  // namespace

void preparePeerCheck() {}

bool listenerIsSameUser(int port) {
  if (underWine()) {
    std::vector<uint32_t> uids =
        loopbackListenerUids(readUnixFile(L"Z:\\proc\\net\\tcp"), static_cast<uint16_t>(port));
    std::vector<uint32_t> uids6 =
        loopbackListenerUids(readUnixFile(L"Z:\\proc\\net\\tcp6"), static_cast<uint16_t>(port));
    uids.insert(uids.end(), uids6.begin(), uids6.end());
    std::optional<uint32_t> self = statusEffectiveUid(readUnixFile(L"Z:\\proc\\self\\status"));
    return self && !uids.empty() &&
           std::all_of(uids.begin(), uids.end(), [&](uint32_t u) { return u == *self; });
  }
  std::optional<std::vector<DWORD>> pids = loopbackListenerPids(port);
  return pids && !pids->empty() && std::all_of(pids->begin(), pids->end(), [](DWORD pid) {
           return pid != 0 && sameUserAsThisProcess(pid);
         });
}

bool peerIsSameUser(uintptr_t nativeSocket) {
  auto s = static_cast<SOCKET>(nativeSocket);
  sockaddr_in ours{}, peer{};
  int len = sizeof ours;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&ours), &len) != 0 || ours.sin_family != AF_INET)
    return false;
  len = sizeof peer;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET)
    return false;
  // The peer's socket has the peer's endpoint as its local end and ours as its remote end.
  if (underWine()) return unixSideSameUser(peer, ours);
  std::optional<DWORD> pid = owningPid(peer, ours);
  return pid && *pid != 0 && sameUserAsThisProcess(*pid);
}

bool peerIsSameUserOrAdmin(uintptr_t nativeSocket) {
  return peerIsSameUser(nativeSocket);
}

}  // namespace murn
