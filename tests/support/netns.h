// Network namespaces that a test makes for itself and always removes: the machine's own network is
// never touched. Names are "murn-<role>-<pid>-<n>", so parallel runs never clash, and a run that
// was killed leaves namespaces that the next run removes (removeStaleNamespaces). Linux only; needs
// root and the tools "ip" (iproute2) and "curl", which the tests require rather than skip.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/real_core.h"
#include "util/result.h"

namespace murn::test {

// The full path of the tool `name`, looked up on PATH and in /usr/sbin, /sbin; an error that names
// the missing tool otherwise.
Result<std::string> findTool(const std::string& name);

// Fails unless this process runs as root and "ip", "curl" and "setpriv" are present.
Status namespaceToolsPresent();

// Runs a tool to its end; output merged. Fails when it cannot start.
Result<CoreCommand> runTool(const std::string& tool, const std::vector<std::string>& args,
                            std::chrono::milliseconds limit = std::chrono::seconds(30));

class Netns {
 public:
  // Creates a namespace with its loopback up.
  [[nodiscard]] static Result<std::unique_ptr<Netns>> create(const std::string& role);
  // Kills every process still inside, then deletes the namespace.
  ~Netns();
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;

  const std::string& name() const { return name_; }

  // The argument vector (for the program "ip") that runs `args` inside.
  std::vector<std::string> execArgs(const std::vector<std::string>& args) const;
  // Runs `args` inside to its end; output merged.
  Result<CoreCommand> run(const std::vector<std::string>& args,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // "ip -n NAME <args>", failing with its output when it does not end with 0.
  Status ip(const std::vector<std::string>& args) const;
  // The output of "ip -n NAME <args>" ("" when it failed).
  std::string ipText(const std::vector<std::string>& args) const;
  // Runs `fn` on a thread of its own that has entered the namespace, and waits for it: sockets it
  // opens (and threads it starts) live inside. Child processes do not: ChildProcess forks from a
  // thread of its own; run them through execArgs.
  Status within(const std::function<void()>& fn) const;
  // Process ids of the processes inside.
  std::vector<int> pids() const;

 private:
  Netns(std::string name, std::string ip) : name_(std::move(name)), ipTool_(std::move(ip)) {}
  std::string name_;
  std::string ipTool_;
  int fd_ = -1;  // the namespace, open for the object's life
};

// The layout of the tests with a server: "client" and "net" joined by a veth link "eth0", the
// client at 198.18.0.1/24 with its default route through the server's 198.18.0.2/24, and sites on
// addresses of "net"'s loopback from 198.18.1.0/24. Nothing is routed out of the namespaces.
inline constexpr const char* clientAddr = "198.18.0.1";
inline constexpr const char* serverAddr = "198.18.0.2";
inline constexpr const char* siteAddr = "198.18.1.1";
inline constexpr const char* sitesNet = "198.18.1.0/24";
// Makes the link and gives both ends their addresses, the client its route, and `net` the site's.
Status linkClientToNet(const Netns& client, const Netns& net);

// Deletes namespaces named by this scheme whose process is gone, killing what is left inside.
void removeStaleNamespaces();

}  // namespace murn::test
