// A TLS server for tests on 127.0.0.1 at a random port, with a key and certificate given as PEM
// texts (for instance from the core's "generate tls-keypair"). It speaks TLS 1.2 and 1.3, answers
// every HTTP request on a connection with one fixed page and closes it, and counts the handshakes
// it completed and the connections it accepted. Each connection runs on a thread of its own; the
// destructor stops accepting, closes the open connections and joins every thread. Native builds
// only (it needs OpenSSL's TLS).
#pragma once

#include <memory>
#include <string>

#include "util/result.h"

namespace murn::test {

class TlsServer {
 public:
  // Listening when it returns; fails when the key or certificate is refused. With a `redirect`,
  // every request is answered "302 Found" with that Location instead of the page.
  [[nodiscard]] static Result<std::unique_ptr<TlsServer>> start(const std::string& keyPem,
                                                                const std::string& certPem,
                                                                std::string page,
                                                                std::string redirect = "");
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int port() const;
  int handshakes() const;   // TLS handshakes completed so far
  int connections() const;  // TCP connections accepted so far

  struct Impl;

 private:
  explicit TlsServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace murn::test
