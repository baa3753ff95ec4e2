#include "http/free_port.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace murn {

Result<int> freeLoopbackPort() {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::acceptor a(io);
  boost::system::error_code ec;
  asio::ip::tcp::endpoint any(asio::ip::make_address_v4("127.0.0.1"), 0);
  if (a.open(any.protocol(), ec); ec) return fail(ec.message());
  if (a.bind(any, ec); ec) return fail(ec.message());
  asio::ip::tcp::endpoint bound = a.local_endpoint(ec);
  if (ec) return fail(ec.message());
  return int(bound.port());
}

}  // namespace murn
