/*
 * Each call makes its exchange out of asynchronous steps on a private io_context, then blocks in
 * run() until they have ended. The request path chains connect, write and read, each started from
 * the handler of the one before, so the first error ends the chain. That outcome is copied out
 * only after run() returns, and the connection is closed on success and failure alike.
 */
#include "http/loopback_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "util/strings.h"

namespace murn {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using beast::error_code;

tcp::endpoint loopback(int port) {
  return {net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)};
}

}  // namespace

std::string LoopbackReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalsNoCase(k, name)) return v;
  }
  return "";
}

Result<LoopbackReply> loopbackRequest(int port, const LoopbackRequest& req) {
  net::io_context ioc{1};
  beast::tcp_stream stream(ioc);
  stream.expires_after(req.timeout);  // one deadline for the whole exchange

  http::request<http::string_body> msg;
  msg.method_string(req.method);
  msg.target(req.target);
  msg.version(11);
  bool hasHost = false;
  // insert() keeps repeated names as separate header lines, where set() would replace the earlier
  // one.
  for (const auto& [k, v] : req.headers) {
    msg.insert(k, v);
    if (equalsNoCase(k, "Host")) hasHost = true;
  }
  if (!hasHost) msg.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  msg.body() = req.body;
  // A POST with an empty body still announces its length, as "Content-Length: 0".
  if (!req.body.empty() || req.method == "POST") msg.content_length(req.body.size());

  http::response_parser<http::string_body> parser;
  // 64 << 20 is 67,108,864 bytes; a longer body makes the read fail, so the caller gets an error,
  // not a cut-off reply.
  parser.body_limit(64ull << 20);
  beast::flat_buffer buf;
  error_code result;
  // The handlers hold references to this function's locals, so run() must finish before any of
  // them goes out of scope.
  stream.async_connect(loopback(port), [&](error_code ec) {
    if (ec) {
      result = ec;
      return;
    }
    http::async_write(stream, msg, [&](error_code ec, size_t) {
      if (ec) {
        result = ec;
        return;
      }
      auto done = [&](error_code ec, size_t) { result = ec; };
      if (req.headOnly) {
        http::async_read_header(stream, buf, parser, done);
      } else {
        http::async_read(stream, buf, parser, done);
      }
    });
  });
  ioc.run();
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.close();
  if (result) return fail(result.message(), result.value());

  LoopbackReply reply;
  const auto& res = parser.get();
  reply.status = static_cast<int>(res.result_int());
  for (const auto& f : res) reply.headers.emplace_back(f.name_string(), f.value());
  if (!req.headOnly) reply.body = res.body();
  return reply;
}

bool probePort(int port, std::chrono::milliseconds timeout) {
  net::io_context ioc{1};
  beast::tcp_stream stream(ioc);
  stream.expires_after(timeout);
  // Starts as a failure, so only a connect handler that reports success yields true.
  error_code result = net::error::timed_out;
  stream.async_connect(loopback(port), [&](error_code ec) { result = ec; });
  ioc.run();
  stream.close();
  return !result;
}

}  // namespace murn
