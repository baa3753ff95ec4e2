#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "os/files.h"
#include "os/peer_user.h"
#include "os/proc_net_tcp.h"
#include "util/mutex.h"

namespace murn {
namespace {

// The sock_diag socket, opened once and kept: a check needs no new descriptor, so it still answers
// when a flood of connections has used up the process's descriptors. One query at a time.
struct DiagSocket {
  Mutex mu;
  int fd GUARDED_BY(mu) = -1;
  uint32_t seq GUARDED_BY(mu) = 0;

  // Opens the socket when it is not open yet; false when it cannot be had.
  bool open() REQUIRES(mu) {
    if (fd >= 0) return true;
    fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return false;
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return true;
  }
};

// NLMSG_OK: a whole message lies within the `left` bytes received. The macro compares the
// message's unsigned length with the signed count, which clang rejects as a comparison of mixed
// signs.
bool messageFits(const nlmsghdr* h, int left) {
  return left >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
         h->nlmsg_len <= static_cast<uint32_t>(left);
}

DiagSocket& diagSocket() {
  static DiagSocket* s = new DiagSocket;  // never destroyed: threads may check until the end
  return *s;
}

// The owner uid of the socket whose local end is `local` and remote end `remote`, asked of the
// kernel for exactly that connection (sock_diag).
std::optional<uint32_t> diagOwnerUid(const sockaddr_in& local, const sockaddr_in& remote) {
  DiagSocket& ds = diagSocket();
  MutexLock lock(ds.mu);
  if (!ds.open()) return std::nullopt;
  alignas(nlmsghdr) char buf[8192];
  // A late answer to an earlier query that timed out is still queued: read it off first.
  while (::recv(ds.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } msg{};
  msg.head.nlmsg_len = sizeof msg;
  msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.head.nlmsg_flags = NLM_F_REQUEST;
  msg.head.nlmsg_seq = ++ds.seq;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  msg.req.id.idiag_sport = local.sin_port;
  msg.req.id.idiag_dport = remote.sin_port;
  msg.req.id.idiag_src[0] = local.sin_addr.s_addr;
  msg.req.id.idiag_dst[0] = remote.sin_addr.s_addr;
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(ds.fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof msg))
    return std::nullopt;
  ssize_t n = ::recv(ds.fd, buf, sizeof buf, 0);
  auto* h = reinterpret_cast<nlmsghdr*>(buf);
  int left = static_cast<int>(n);
  for (; n > 0 && messageFits(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_seq != msg.head.nlmsg_seq) break;
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) break;  // NLMSG_ERROR: no such connection
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
    auto* d = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
    if (d->id.idiag_sport == local.sin_port && d->id.idiag_dport == remote.sin_port &&
        d->id.idiag_src[0] == local.sin_addr.s_addr && d->id.idiag_dst[0] == remote.sin_addr.s_addr)
      return d->idiag_uid;
  }
  return std::nullopt;
}

}  // namespace

void preparePeerCheck() {
  DiagSocket& ds = diagSocket();
  MutexLock lock(ds.mu);
  ds.open();
}

namespace {

// The owner uid of the socket at the other end of `nativeSocket`, if it can be found out.
std::optional<uint32_t> peerUid(uintptr_t nativeSocket) {
  int fd = static_cast<int>(nativeSocket);
  sockaddr_in ours{}, peer{};
  socklen_t len = sizeof ours;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &len) != 0 ||
      ours.sin_family != AF_INET)
    return std::nullopt;
  len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
      peer.sin_family != AF_INET)
    return std::nullopt;
  // The peer's socket has the peer's endpoint as its local end and ours as its remote end.
  std::optional<uint32_t> uid = diagOwnerUid(peer, ours);
  if (!uid) {
    Result<std::string> table = readFile("/proc/net/tcp");
    if (table) {
      uid = tcpOwnerUid(*table, {peer.sin_addr.s_addr, peer.sin_port},
                        {ours.sin_addr.s_addr, ours.sin_port});
    }
  }
  return uid;
}

}  // namespace

bool peerIsSameUser(uintptr_t nativeSocket) {
  std::optional<uint32_t> uid = peerUid(nativeSocket);
  return uid && *uid == static_cast<uint32_t>(::geteuid());
}

bool peerIsSameUserOrAdmin(uintptr_t nativeSocket) {
  std::optional<uint32_t> uid = peerUid(nativeSocket);
  return uid && helperPeerAllowed(*uid, static_cast<uint32_t>(::geteuid()));
}

bool listenerIsSameUser(int port) {
  std::vector<uint32_t> uids;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    // A system without IPv6 has no tcp6 table: it holds no listener then.
    if (Result<std::string> text = readFile(table)) {
      std::vector<uint32_t> found = loopbackListenerUids(*text, static_cast<uint16_t>(port));
      uids.insert(uids.end(), found.begin(), found.end());
    }
  }
  auto own = static_cast<uint32_t>(::geteuid());
  return !uids.empty() &&
         std::all_of(uids.begin(), uids.end(), [own](uint32_t u) { return u == own; });
}

}  // namespace murn
