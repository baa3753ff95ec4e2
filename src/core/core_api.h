// The running core's Clash-compatible control API on 127.0.0.1, as the program uses it to steer
// the automatic choice: which member a group (the selector "proxy", the URL test "auto") uses now,
// the URL test's members in the order of their latest delays, selecting a member of a selector,
// and the open connections with their byte counts. The secret goes only into the request's
// Authorization header; it is never logged or part of an error text. Each call is one request
// straight to 127.0.0.1 (never through a proxy) with a short time-out.
//
// No state beyond the address; any thread; no lock. Failures: the HTTP client's text, or a short
// text naming what the answer lacked.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "util/result.h"

namespace murn {

class CoreApi {
 public:
  CoreApi(int port, std::string secret) : port_(port), secret_(std::move(secret)) {}

  // The member `group` uses now ("now" of /proxies/<group>).
  [[nodiscard]] Result<std::string> now(const std::string& group) const;
  // The members of the URL test `group`, those with a measured delay first, fastest first, then
  // those that failed or were never measured, in the group's order.
  [[nodiscard]] Result<std::vector<std::string>> byLatency(const std::string& group) const;
  // Selects `member` in the selector `group`.
  [[nodiscard]] Status select(const std::string& group, const std::string& member) const;

  struct Connection {
    std::string id;
    int64_t download = 0;
    int64_t upload = 0;
    std::vector<std::string> chains;  // the outbounds it went through
  };
  // The open connections.
  [[nodiscard]] Result<std::vector<Connection>> connections() const;

 private:
  [[nodiscard]] Result<std::string> call(const std::string& method, const std::string& path,
                                         const std::string& body = "") const;
  int port_;
  std::string secret_;
};

}  // namespace murn
