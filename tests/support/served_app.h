// An App with its control server on a free port, serving in a thread of its own until the test
// ends. The App's port option is the server's port, so its Host rule and page address fit.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "app/app.h"
#include "http/loopback_client.h"

namespace murn::test {

inline constexpr const char* testToken = "00112233445566778899aabbccddeeff";

class ServedApp {
 public:
  explicit ServedApp(AppOptions opts = {});
  ~ServedApp();

  App& app() { return *app_; }
  // Closes the server and its connections; the App stays. Any thread but a connection's own.
  void stopServer() { server_->stop(); }
  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // A request with the right Host (unless `headers` names one) and, with `token`, the token
  // header.
  Result<LoopbackReply> call(const std::string& method, const std::string& target,
                             const std::string& body = "", bool token = true,
                             LoopbackRequest extra = {});

 private:
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<App> app_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace murn::test
