/*
 * Runs an App behind a real HttpServer on its own thread and sends it requests over loopback.
 */
#include "support/served_app.h"

#include <cstdlib>

namespace murn::test {

ServedApp::ServedApp(AppOptions opts) {
  // The port must be known before the App is built, because the App takes it as an option.
  auto s = HttpServer::listen(0);
  if (!s) std::abort();
  server_ = std::move(*s);
  port_ = server_->port();
  opts.port = port_;
  if (opts.siteBase.empty()) opts.siteBase = "https://murn.example";
  app_ = std::make_unique<App>(std::move(opts));
  app_->token = testToken;
  thread_ = std::thread([this, h = app_->handler()] { server_->serve(h); });
}

ServedApp::~ServedApp() {
  // serve has to return before the join can.
  server_->stop();
  thread_.join();
}

Result<LoopbackReply> ServedApp::call(const std::string& method, const std::string& target,
                                      const std::string& body, bool token, LoopbackRequest extra) {
  // These overwrite the same fields of extra; its headers stay.
  extra.method = method;
  extra.target = target;
  extra.body = body;
  if (token) extra.headers.emplace_back("X-Murn-Token", testToken);
  return loopbackRequest(port_, extra);
}

}  // namespace murn::test
