#include "support/fake_core.h"

#include <utility>  // Boost.Asio 1.81 uses std::exchange without including it

#include <boost/asio.hpp>

#include "os/files.h"
#include "os/paths.h"

namespace murn::test {

std::string fakeCore() {
  std::string path = joinPath(parentDir(exePath().value_or("")), "fake_core");
  return fileExists(path) ? path : path + ".exe";
}

int freePort() {
  namespace asio = boost::asio;
  asio::io_context io;
  // Port 0 lets the system choose; the acceptor closes on return.
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

std::string mixedConfig(int port) {
  return R"({
  "log": {"level": "info", "timestamp": false},
  "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": )" +
         std::to_string(port) + R"(}],
  "outbounds": [
    {"type": "selector", "tag": "proxy", "outbounds": ["direct"], "default": "direct"},
    {"type": "direct", "tag": "direct"}
  ],
  "route": {"final": "proxy", "auto_detect_interface": true}
})";
}

LineFn LaunchLog::onLine() {
  // Captures this, so the LaunchLog must outlive the launch that calls it.
  return [this](const std::string& line) {
    {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    }
    cv_.notify_all();
  };
}

std::vector<std::string> LaunchLog::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

bool LaunchLog::waitFor(const std::string& text, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] {
    // Looks through all lines so far, so a line that came before the call counts too.
    for (const std::string& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  });
}

std::string LaunchLog::exitText(std::chrono::milliseconds limit) {
  std::optional<std::string> t = exits->takeFor(limit);
  linesAtExit = lines();
  return t.value_or("");
}

}  // namespace murn::test
