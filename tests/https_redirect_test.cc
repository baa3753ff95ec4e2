// An https request never follows a redirect down to plain http (sign-in and subscription requests
// go through this client). The TLS fixture is trusted only inside a mount namespace of its own,
// where the system's CA bundle is replaced by the fixture's certificate for one child process:
// nothing outside it changes. Linux only (the TLS fixture and the namespace need it; root).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "http/http_server.h"
#include "os/files.h"
#include "os/process.h"
#include "support/child_fixture.h"
#include "support/temp_dir.h"
#ifdef __linux__
#include "support/tls_server.h"
#endif

namespace murn {
namespace {

#ifdef __linux__
constexpr const char* caBundle = "/etc/ssl/certs/ca-certificates.crt";

// The child fixture's "fetch URL" answer, with `ca` as the only trusted certificate.
std::string fetchTrusting(const std::string& ca, const std::string& url) {
  auto child = ChildProcess::start(
      "/usr/bin/unshare", {"--mount", "--propagation", "private", "/bin/sh", "-c",
                           "mount --bind \"$1\" \"$2\" && exec \"$3\" fetch \"$4\"", "sh", ca,
                           caBundle, test::childFixture(), url});
  if (!child) return "start failed: " + child.error().text;
  std::string out;
  char buf[4096];
  for (size_t n; (n = child->read(buf, sizeof buf)) > 0;) out.append(buf, n);
  (void)child->wait();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

struct Keys {
  std::string key, cert, certPath;
};

Keys makeKeys(const test::TempDir& dir) {
  Keys k;
  std::string keyPath = dir.file("key.pem");
  k.certPath = dir.file("cert.pem");
  auto gen = ChildProcess::start(
      "/usr/bin/openssl",
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout",
       keyPath, "-out", k.certPath});
  if (!gen) return k;
  char buf[4096];
  while (gen->read(buf, sizeof buf) > 0) {
  }
  (void)gen->wait();
  k.key = readFile(keyPath).value_or("");
  k.cert = readFile(k.certPath).value_or("");
  return k;
}

TEST(HttpsRedirect, ToPlainHttpIsRefusedAndHttpsItselfWorks) {
  test::TempDir dir;
  Keys keys = makeKeys(dir);
  ASSERT_FALSE(keys.cert.empty()) << "openssl made no certificate";

  // The plain target counts what reaches it.
  auto plain = HttpServer::listen(0);
  ASSERT_TRUE(plain.has_value());
  std::atomic<int> plainHits = 0;
  std::thread serving([&] {
    (*plain)->serve([&](Response& res, Request&) {
      ++plainHits;
      res.write("plain");
    });
  });
  std::string plainUrl = "http://127.0.0.1:" + std::to_string((*plain)->port()) + "/sub";

  auto page = test::TlsServer::start(keys.key, keys.cert, "secure page");
  ASSERT_TRUE(page.has_value()) << page.error().text;
  auto down = test::TlsServer::start(keys.key, keys.cert, "", plainUrl);
  ASSERT_TRUE(down.has_value()) << down.error().text;

  // The fixture is trusted: a plain https request is answered.
  EXPECT_EQ(
      fetchTrusting(keys.certPath, "https://127.0.0.1:" + std::to_string((*page)->port()) + "/"),
      "status 200");
  // The redirect to http is not followed.
  std::string got =
      fetchTrusting(keys.certPath, "https://127.0.0.1:" + std::to_string((*down)->port()) + "/");
  EXPECT_EQ(got.rfind("error ", 0), 0u) << got;
  EXPECT_EQ((*down)->handshakes(), 1);
  EXPECT_EQ(plainHits, 0) << "the request went on over plain http";
  // An http request may still be redirected to http.
  EXPECT_EQ(fetchTrusting(keys.certPath, plainUrl), "status 200");
  EXPECT_EQ(plainHits, 1);

  (*plain)->stop();
  serving.join();
}
#endif

}  // namespace
}  // namespace murn
