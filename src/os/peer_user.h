// Whether the process at the other end of a loopback TCP connection runs as the same user account
// as this program. Loopback is shared by every user of the machine (other accounts, remote-desktop
// sessions, fast user switching), so the program's own listeners serve only their own user.
//   POSIX:   the owner uid of the peer's socket (sock_diag netlink, else /proc/net/tcp) equals the
//            effective uid of this process;
//   Windows: the process owning the peer's socket (GetExtendedTcpTable with the exact connection)
//            runs with the same token user SID as this process; a process that cannot be opened
//            counts as another user's. Under Wine (where every socket is a Unix socket) the owner
//            uid of the peer's socket, read from /proc/net/tcp through drive Z:, is compared with
//            the uid of this prefix's processes.
// Anything that cannot be found out counts as another user. No state; any thread.
#pragma once

#include <cstdint>

namespace murn {

// `nativeSocket` is an accepted, connected IPv4 socket (SOCKET on Windows, a descriptor elsewhere).
bool peerIsSameUser(uintptr_t nativeSocket);

// The check of the elevated helper's link: the same user, or the administrator that the elevation
// made of the helper. POSIX: pkexec runs the helper as root, so an owner uid of 0 is accepted too
// (root can act as any user anyway; the one-time token is checked after this). Windows: the
// elevated copy runs under the user's own account, so this is peerIsSameUser.
bool peerIsSameUserOrAdmin(uintptr_t nativeSocket);

// The rule of peerIsSameUserOrAdmin on POSIX for a peer socket owned by `peerUid` in a process
// whose effective uid is `ownUid`.
constexpr bool helperPeerAllowed(uint32_t peerUid, uint32_t ownUid) {
  return peerUid == ownUid || peerUid == 0;
}

// Whether whoever listens for connections to 127.0.0.1:`port` runs as this program's own user:
// there is such a listener, and every socket listening there (on 127.0.0.1 or on every address,
// IPv4 or dual-stack IPv6) belongs to the same user. A second start asks this before it sends the
// session token and the user's link to the port, so another account's program holding the port
// gets nothing. POSIX: the listeners' owner uids in /proc/net/tcp and tcp6 equal the effective uid;
// Windows: the processes owning them (GetExtendedTcpTable, TCP_TABLE_OWNER_PID_LISTENER) run with
// this process's token user SID; under Wine, as above, the owner uids on the Unix side are
// compared with this prefix's uid. Anything that cannot be found out counts as another user.
bool listenerIsSameUser(int port);

// Opens what the check keeps for the life of the process (POSIX: its one sock_diag socket), so
// that later checks need no new descriptor and still answer when a flood of connections has used
// up the process's descriptors. Listeners call it before they accept. Any thread; Windows: nothing.
void preparePeerCheck();

}  // namespace murn
