/*
 * Makes, wires and removes network namespaces by running "ip" and reading its text; only within()
 * enters one directly, with setns(). A namespace belongs to its Netns object from create() to the
 * destructor, which empties and deletes it. The name carries the process id and a number from a
 * shared atomic counter, and removeStaleNamespaces() reads the id back to find those whose maker
 * is gone. linkClientToNet() expects two fresh namespaces.
 */
#include "support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "os/files.h"
#include "os/paths.h"
#include "support/wait.h"
#include "util/strings.h"

namespace murn::test {
namespace {

constexpr const char* prefix = "murn-";

std::atomic<int> counter = 0;

// A pid that another process has taken over counts as alive, so a namespace with that number is
// kept for now.
bool processAlive(int pid) {
  return pid > 0 && ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0;
}

// Output is merged, so lines that are not digits alone, such as a warning, are skipped:
// "12\nnote\n34" gives 12 and 34.
std::vector<int> numbers(const std::string& text) {
  std::vector<int> out;
  for (std::string_view line : splitNonEmpty(text, '\n')) {
    line = trimSpace(line);
    if (line.empty() || line.find_first_not_of("0123456789") != std::string_view::npos) continue;
    out.push_back(std::stoi(std::string(line)));
  }
  return out;
}

// Kills what runs inside `name` and deletes it.
void removeNamespace(const std::string& ip, const std::string& name) {
  // Killed processes leave at their own pace; those that start meanwhile are killed as well.
  (void)waitUntil(
      [&] {
        // Each round lists the processes again, and only a round that finds none ends the wait
        // early, so the last kill is followed by another look. A listing that could not be run
        // counts as empty.
        Result<CoreCommand> pids = runCoreCommand(ip, {"netns", "pids", name});
        std::vector<int> inside = pids ? numbers(pids->output) : std::vector<int>{};
        for (int pid : inside) ::kill(pid, SIGKILL);
        return inside.empty();
      },
      std::chrono::seconds(2), std::chrono::milliseconds(100));
  (void)runCoreCommand(ip, {"netns", "del", name});
}

}  // namespace

Result<std::string> findTool(const std::string& name) {
  std::string path = getEnv("PATH");
  std::vector<std::string> dirs;
  for (std::string_view d : splitNonEmpty(path, ':')) dirs.emplace_back(d);
  // Added after PATH, so a tool found on PATH wins over these folders.
  dirs.insert(dirs.end(), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
  for (const std::string& d : dirs) {
    std::string candidate = joinPath(d, name);
    if (fileExists(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return fail("the tool \"" + name + "\" is missing: scripts/setup installs it");
}

Status namespaceToolsPresent() {
  if (::geteuid() != 0)
    return fail(
        "the network namespace tests need root (they make namespaces, veth links and a "
        "TUN interface)");
  for (const char* tool : {"ip", "curl", "setpriv"}) TRY(findTool(tool));
  return {};
}

Result<CoreCommand> runTool(const std::string& tool, const std::vector<std::string>& args,
                            std::chrono::milliseconds limit) {
  std::string path = TRY(findTool(tool));
  return runCoreCommand(path, args, limit);
}

Result<std::unique_ptr<Netns>> Netns::create(const std::string& role) {
  TRY(namespaceToolsPresent());
  std::string ip = TRY(findTool("ip"));
  std::string name = std::string(prefix) + role + "-" + std::to_string(::getpid()) + "-" +
                     std::to_string(counter++);
  removeNamespace(ip, name);  // a leftover of an earlier process with the same id
  Result<CoreCommand> added = runCoreCommand(ip, {"netns", "add", name});
  if (!added) return std::unexpected(added.error());
  if (added->code != 0) return fail("ip netns add " + name + ": " + added->output);
  // From here on the object owns the namespace: an early return below runs the destructor, which
  // deletes it again.
  auto ns = std::unique_ptr<Netns>(new Netns(name, ip));
  // Kept open, so that the rig can still enter it (to stop what listens there) when the name is
  // gone.
  ns->fd_ = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (ns->fd_ < 0) return fail("cannot open the network namespace " + name);
  TRY(ns->ip({"link", "set", "lo", "up"}));
  return ns;
}

Netns::~Netns() {
  // Deleting takes away the name; the open descriptor keeps the namespace itself alive until it is
  // closed.
  removeNamespace(ipTool_, name_);
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> Netns::execArgs(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"netns", "exec", name_};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

Result<CoreCommand> Netns::run(const std::vector<std::string>& args,
                               std::chrono::milliseconds limit) const {
  return runCoreCommand(ipTool_, execArgs(args), limit);
}

Status Netns::ip(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"-n", name_};
  all.insert(all.end(), args.begin(), args.end());
  Result<CoreCommand> r = runCoreCommand(ipTool_, all);
  if (!r) return std::unexpected(r.error());
  if (r->code != 0) {
    std::string line = "ip";
    for (const std::string& a : all) line += " " + a;
    return fail(line + ": " + r->output);
  }
  return {};
}

std::string Netns::ipText(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"-n", name_};
  all.insert(all.end(), args.begin(), args.end());
  Result<CoreCommand> r = runCoreCommand(ipTool_, all);
  // A failed command and one that printed nothing look the same to the caller; ip() tells them
  // apart.
  return r && r->code == 0 ? r->output : "";
}

Status Netns::within(const std::function<void()>& fn) const {
  Status result;
  // setns() moves only the calling thread, so the caller stays in its own namespace. When entering
  // fails, fn is not run. The join makes it sound to capture `result` and `fn` by reference; an
  // exception that leaves fn would end the process.
  std::thread t([&] {
    if (::setns(fd_, CLONE_NEWNET) != 0) {
      result = fail("cannot enter the network namespace " + name_);
      return;
    }
    fn();
  });
  t.join();
  return result;
}

std::vector<int> Netns::pids() const {
  Result<CoreCommand> r = runCoreCommand(ipTool_, {"netns", "pids", name_});
  return r ? numbers(r->output) : std::vector<int>{};
}

Status linkClientToNet(const Netns& client, const Netns& net) {
  // The peer is created right inside `net`; both ends can be called eth0 because interface names
  // are separate in each namespace.
  TRY(client.ip(
      {"link", "add", "eth0", "type", "veth", "peer", "name", "eth0", "netns", net.name()}));
  TRY(client.ip({"addr", "add", std::string(clientAddr) + "/24", "dev", "eth0"}));
  TRY(client.ip({"link", "set", "eth0", "up"}));
  // Must follow the address and the "up": the kernel accepts a gateway only when it can already be
  // reached through a link.
  TRY(client.ip({"route", "add", "default", "via", serverAddr}));
  TRY(net.ip({"addr", "add", std::string(serverAddr) + "/24", "dev", "eth0"}));
  TRY(net.ip({"link", "set", "eth0", "up"}));
  // The site lies outside the link's /24, so the client's packets to it take the default route to
  // `net`.
  TRY(net.ip({"addr", "add", std::string(siteAddr) + "/32", "dev", "lo"}));
  return {};
}

void removeStaleNamespaces() {
  Result<std::string> ip = findTool("ip");
  if (!ip) return;
  Result<CoreCommand> list = runCoreCommand(*ip, {"netns", "list"});
  if (!list) return;
  for (std::string_view line : splitNonEmpty(list->output, '\n')) {
    // "ip netns list" may put an id after the name, as in "NAME (id: 0)".
    std::string name(line.substr(0, line.find(' ')));
    if (!name.starts_with(prefix)) continue;
    // murn-<role>-<pid>-<n>
    size_t last = name.rfind('-');
    // Searched from the right, since a role may hold dashes itself: in "murn-a-b-412-0" last is 12
    // and before is 8, which gives the pid "412".
    size_t before =
        last == std::string::npos || last == 0 ? std::string::npos : name.rfind('-', last - 1);
    if (before == std::string::npos) continue;
    std::string pid = name.substr(before + 1, last - before - 1);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!processAlive(std::stoi(pid))) removeNamespace(*ip, name);
  }
}

}  // namespace murn::test
