// A TCP relay for tests, as a filter on the path meets a server: it listens on a free port of
// 127.0.0.1 (in the network namespace of the thread that starts it) and passes every connection on
// to `target` ("address:port"). From client to server everything passes; from server to client a
// connection carries at most hold() bytes and is then held silently (nothing more is sent, the
// connection stays open), as long as hold() is not negative. hold() may change at any time and
// applies to open connections too. Each connection has threads of its own; the destructor closes
// everything and joins them. Linux only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "util/result.h"

namespace murn::test {

class HoldingRelay {
 public:
  [[nodiscard]] static Result<std::unique_ptr<HoldingRelay>> start(const std::string& targetHost,
                                                                   int targetPort,
                                                                   int64_t hold = -1);
  ~HoldingRelay();
  HoldingRelay(const HoldingRelay&) = delete;
  HoldingRelay& operator=(const HoldingRelay&) = delete;

  int port() const;
  void hold(int64_t bytes);  // -1: pass everything

  struct Impl;

 private:
  explicit HoldingRelay(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace murn::test
