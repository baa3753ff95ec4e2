// Xray-core as a provider's node, the server most users meet, inside the network namespace "net"
// of a test (support/xray_rig.h). It listens on 198.18.0.2 with one inbound for each kind a panel
// offers, and knows the share links a panel writes for them (links()): the ones the program takes
// and the ones it must leave out, each named by the word the program gives for it. REALITY keys
// and the VLESS Encryption pair come from Xray itself ("x25519", "vlessenc"), the TLS certificate
// ("node.example", self-signed, so the links allow it) from the real core, and REALITY borrows its
// handshake from a TLS server on "net"'s loopback. Xray sends on from 198.18.0.2, and only to the
// sites' network (198.18.1.0/24); anything else a client asks for goes to its blackhole. Its
// access log names the inbound of every connection (accepted()).
//
// start() and the destructor run on a thread inside "net" (Netns::within): the handshake target
// listens there and is stopped from there. lines() and accepted() may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/netns.h"
#include "util/result.h"

namespace murn::test {

// The Xray binary in the environment variable MURN_XRAY (scripts/test sets it from
// scripts/setup-xray) when it names an existing file; otherwise an error that says how to get one.
Result<std::string> xrayBinary();

// One share link of the node as the panel writes it.
struct NodeLink {
  std::string name;     // its name as the program shows it (the fragment, decoded)
  std::string link;     // the whole link, name percent-encoded
  std::string inbound;  // the tag of the Xray inbound behind it
  // The program's word for why it leaves the link out ("xhttp", "шифрование VLESS",
  // "закреплённый сертификат"); "" for a link it keeps and connects through.
  std::string leftOut;
};

class XrayNode {
 public:
  // `xray` is the Xray binary, `core` the real core (for the certificate), `dir` an existing
  // folder for keys and the configuration, `net` the namespace this thread has entered. Fails with
  // Xray's output when it does not report that it started within 10 s.
  [[nodiscard]] static Result<std::unique_ptr<XrayNode>> start(const std::string& xray,
                                                               const std::string& core,
                                                               const std::string& dir,
                                                               const Netns& net);
  ~XrayNode();
  XrayNode(const XrayNode&) = delete;
  XrayNode& operator=(const XrayNode&) = delete;

  // Every link, those the program keeps and those it leaves out, in the panel's order.
  const std::vector<NodeLink>& links() const;
  // Xray's access lines of connections that inbound `tag` carried to `destination` ("host:port").
  std::vector<std::string> accepted(const std::string& tag, const std::string& destination) const;
  // Every line Xray printed so far.
  std::vector<std::string> lines() const;

  struct Impl;

 private:
  explicit XrayNode(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace murn::test
