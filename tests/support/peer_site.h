// A plain HTTP site for the network namespace tests: every answer says who asked. It listens on
// one address and port of the network namespace of the thread that starts it; each connection is
// served on a thread of its own and closed after one answer:
//   GET /bytes/N  N bytes of 'x' (Content-Length N), for downloads;
//   a path of `pages` that page's text;
//   anything else the address the request came from, as text ("198.18.0.1").
// The destructor stops it and joins every thread.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "util/result.h"

namespace murn::test {

class PeerSite {
 public:
  [[nodiscard]] static Result<std::unique_ptr<PeerSite>> start(
      const std::string& address, int port, std::map<std::string, std::string> pages = {});
  ~PeerSite();
  PeerSite(const PeerSite&) = delete;
  PeerSite& operator=(const PeerSite&) = delete;

  // Requests answered so far.
  int requests() const;

  struct Impl;

 private:
  explicit PeerSite(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace murn::test
