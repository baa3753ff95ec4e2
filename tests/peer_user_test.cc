// Who is at the other end of a loopback connection: this program's own user is served, another
// user's process is not, on the control server and on the elevated helper's link. The other user
// is a client run under uid 65534 (nobody) by setpriv, which needs root; under Wine the machine has
// one user, and the same-user cases run there too.
#include "os/peer_user.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <future>
#include <thread>

#include "core/line_link.h"
#include "http/http_server.h"
#include "http/loopback_client.h"
#include "os/proc_net_tcp.h"
#include "os/process.h"
#include "support/other_user.h"

namespace murn {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TEST(PeerUser, AConnectionOfThisProcessIsTheSameUser) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket accepted = acceptor.accept();
  EXPECT_TRUE(peerIsSameUser(static_cast<uintptr_t>(accepted.native_handle())));
}

TEST(PeerUser, TcpTableRowsAreFoundByBothEnds) {
  // 127.0.0.1:17862 -> 127.0.0.1:40000 in the table's own byte order (little-endian machine).
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n"
      "   0: 0100007F:45C6 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
      "1 1 0000000000000000 100 0 0 10 0\n"
      "   1: 0100007F:9C40 0100007F:45C6 01 00000000:00000000 00:00000000 00000000 65534        0 "
      "2 1 0000000000000000 20 4 30 10 -1\n";
  RawEndpoint ui{0x0100007F, 0xC645};      // 127.0.0.1:17862 as the socket API holds it
  RawEndpoint client{0x0100007F, 0x409C};  // 127.0.0.1:40000
  EXPECT_EQ(tcpOwnerUid(table, client, ui), 65534u);
  EXPECT_EQ(tcpOwnerUid(table, ui, client), std::nullopt);
  EXPECT_EQ(statusEffectiveUid("Name:\tx\nUid:\t1000\t1001\t1000\t1000\nGid:\t5\n"), 1001u);
  EXPECT_EQ(statusEffectiveUid("Name:\tx\n"), std::nullopt);
}

// Which listeners take connections to 127.0.0.1:17862, in the tables' own byte order
// (little-endian machine): 127.0.0.1 and 0.0.0.0 in tcp, ::, ::ffff:0.0.0.0 and ::ffff:127.0.0.1 in
// tcp6; not another address, another port, or a connection of that port.
TEST(PeerUser, TheListenersOfALoopbackPortAreFoundInBothTables) {
  const std::string head =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n";
  auto row = [](const std::string& local, const std::string& remote, const char* state,
                const char* uid) {
    return "   0: " + local + " " + remote + " " + state +
           " 00000000:00000000 00:00000000 00000000 " + uid +
           " 0 1 1 0000000000000000 100 0 0 10 0\n";
  };
  const std::string tcp = head + row("0100007F:45C6", "00000000:0000", "0A", "1000") +
                          row("00000000:45C6", "00000000:0000", "0A", "65534") +
                          row("0200007F:45C6", "00000000:0000", "0A", "7") +
                          row("0100007F:45C7", "00000000:0000", "0A", "8") +
                          row("0100007F:45C6", "0100007F:9C40", "01", "9");
  EXPECT_EQ(loopbackListenerUids(tcp, 17862), (std::vector<uint32_t>{1000, 65534}));
  const std::string zero6 = "00000000000000000000000000000000";
  const std::string mapped = "0000000000000000FFFF0000";  // ::ffff: before the IPv4 word
  const std::string tcp6 =
      head + row(zero6 + ":45C6", zero6 + ":0000", "0A", "1001") +
      row(mapped + "00000000:45C6", zero6 + ":0000", "0A", "1002") +
      row(mapped + "0100007F:45C6", zero6 + ":0000", "0A", "1003") +
      row("00000000000000000000000001000000:45C6", zero6 + ":0000", "0A", "1004");
  EXPECT_EQ(loopbackListenerUids(tcp6, 17862), (std::vector<uint32_t>{1001, 1002, 1003}));
  EXPECT_EQ(loopbackListenerUids(tcp, 17863), std::vector<uint32_t>{8});
  EXPECT_TRUE(loopbackListenerUids(tcp, 17864).empty());
}

// The program's own listener is the user's; a port that nobody listens on is nobody's.
TEST(PeerUser, TheProgramsOwnListenerIsTheSameUser) {
  auto srv = HttpServer::listen(0);
  ASSERT_TRUE(srv.has_value());
  EXPECT_TRUE(listenerIsSameUser((*srv)->port()));
  int port = (*srv)->port();
  srv = fail("closed");
  EXPECT_FALSE(listenerIsSameUser(port));
}

// The helper's link on POSIX: the program's own user, or root (pkexec runs the helper as root).
TEST(PeerUser, TheHelperLinkAcceptsTheUserAndTheAdministrator) {
  struct Row {
    uint32_t peer, own;
    bool allowed;
  };
  for (const Row& r : {Row{1000, 1000, true}, Row{0, 1000, true}, Row{0, 0, true},
                       Row{65534, 1000, false}, Row{1000, 0, false}, Row{1001, 1000, false}}) {
    EXPECT_EQ(helperPeerAllowed(r.peer, r.own), r.allowed) << r.peer << " to " << r.own;
  }
}

#ifdef __linux__
using test::asOtherUser;

// curl's status line for `url`: the HTTP status, or 000 when the connection gave no reply.
std::vector<std::string> curlArgs(const std::string& url) {
  return {"/usr/bin/curl", "-s", "-m", "5", "-o", "/dev/null", "-w", "status=%{http_code}", url};
}

TEST(PeerUser, AnotherUsersClientGetsNothingFromTheServer) {
  auto srv = HttpServer::listen(0);
  ASSERT_TRUE(srv.has_value());
  HttpServer& server = **srv;
  std::atomic<int> handled = 0;
  std::thread t([&] {
    server.serve([&](Response& res, Request&) {
      ++handled;
      res.write("murn");
    });
  });
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/ping";
  EXPECT_EQ(asOtherUser(curlArgs(url)), "status=000");
  EXPECT_EQ(handled, 0) << "nothing of another user's request was read";
  auto same = loopbackRequest(server.port(), {.target = "/ping", .timeout = 5s});
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->body, "murn");
  EXPECT_EQ(handled, 1);
  server.stop();
  t.join();
}

TEST(PeerUser, TheHelperLinkTakesOnlyThisUsersConnection) {
  auto listener = LineListener::open();
  ASSERT_TRUE(listener.has_value());
  std::string address = listener->address();
  auto accepted =
      std::async(std::launch::async, [&] { return listener->acceptOne(10s, "token-line", 5s); });
  // Another user's process comes first, and is closed without being read.
  std::string foreign = asOtherUser(curlArgs("http://" + address + "/"));
  EXPECT_EQ(foreign, "status=000");
  auto helper = LineLink::connect(address, 5s);
  ASSERT_TRUE(helper.has_value()) << helper.error().text;
  (*helper)->writeLine("token-line", 2s);
  auto link = accepted.get();
  ASSERT_TRUE(link.has_value()) << link.error().text;
}
#endif

}  // namespace
}  // namespace murn
