/*
 * Builds two linked network namespaces, runs the tunnel servers and sites in one and the program
 * in the other, and lets tests drive the program through its control API and curl. build() must
 * come first, then startProgram(), then configure() and the fetches. A thread reads elevation
 * requests from a FIFO and starts helpers as root; it shares Impl with the test's thread. The
 * destructor undoes this in order: processes, elevation thread, servers, namespaces.
 */
#include "support/tun_rig.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "os/files.h"
#include "os/paths.h"
#include "os/process.h"

namespace murn::test {
namespace {

using namespace std::chrono_literals;

// What the program's "pkexec" does here: hands its arguments, each ended by NUL, and an empty one
// after the last, to the rig through the FIFO, and ends; the real one returns once the start was
// granted too.
std::string pkexecScript(const std::string& fifo) {
  // printf repeats its format for each argument, so the arguments a and b arrive as a, NUL, b,
  // NUL, and the final '' adds one more NUL. The path stands in single quotes and must not contain
  // one.
  return "#!/bin/sh\nprintf '%s\\0' \"$@\" '' > '" + fifo + "'\n";
}

}  // namespace

// State used by both the test's thread and the elevation thread. The paths and `client` are set
// before that thread starts and then only read.
struct TunRig::Impl {
  std::string core;
  TempDir work;  // the servers' keys and configuration, the core's wrapper
  TempDir home;  // the program's user's home: its program, its data, its search path
  std::string ip, curl;
  std::string exe, fifo;
  // Borrowed from the rig's client_, which must outlive the elevation thread.
  Netns* client = nullptr;

  std::mutex mu;  // guards helpers
  std::vector<std::shared_ptr<ChildProcess>> helpers;
  // Filled by the elevation thread and joined only after that thread has ended.
  std::vector<std::thread> drains;
  ChildLines helperLines;
  // Atomic because tests read it without `mu` while the elevation thread counts.
  std::atomic<int> helperStarts = 0;
  int fifoFd = -1;
  std::thread elevation;

  // The rig's side of the stand-in pkexec: every request that is the program's own helper start
  // runs as root in "client"; anything else is refused. An empty request ends the loop.
  void serveElevation() {
    // Both survive from one read to the next, since a read may end in the middle of a field or
    // between two fields of a request.
    std::string pending;
    std::vector<std::string> fields;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fifoFd, buf, sizeof buf);
      if (n <= 0) return;
      pending.append(buf, size_t(n));
      // The erase sits in the loop's step, so every `continue` below also drops the field just
      // handled with its NUL.
      for (size_t z; (z = pending.find('\0')) != std::string::npos; pending.erase(0, z + 1)) {
        std::string field = pending.substr(0, z);
        if (!field.empty()) {
          fields.push_back(field);
          continue;
        }
        if (fields.empty()) return;  // the rig's own stop
        std::vector<std::string> request;
        // Empties `fields` before the checks, so a refused request leaves nothing behind for the
        // next one.
        request.swap(fields);
        // Accepted are exactly the program's own path, "--helper" and four more arguments.
        if (request.size() != 6 || request[0] != exe || request[1] != "--helper") {
          helperLines.add("refused elevation: " + request[0]);
          continue;
        }
        Result<ChildProcess> started = ChildProcess::start(ip, client->execArgs(request));
        if (!started) {
          helperLines.add("helper did not start: " + started.error().text);
          continue;
        }
        ++helperStarts;
        // Shared by the list, through which the destructor kills and waits for the helper, and the
        // thread that collects its output.
        auto helper = std::make_shared<ChildProcess>(std::move(*started));
        std::lock_guard lock(mu);
        helpers.push_back(helper);
        drains.emplace_back([this, helper] { helperLines.drain(helper); });
      }
    }
  }
};

TunRig::TunRig(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<TunRig>> TunRig::build(const std::string& core) {
  TRY(namespaceToolsPresent());
  removeStaleNamespaces();
  auto impl = std::make_unique<Impl>();
  impl->core = core;
  impl->ip = TRY(findTool("ip"));
  impl->curl = TRY(findTool("curl"));
  // The rig exists before the namespaces, so a TRY that fails below runs the destructor on
  // whatever was built; that is why the destructor checks for null members.
  auto rig = std::unique_ptr<TunRig>(new TunRig(std::move(impl)));
  Impl& m = *rig->impl_;

  rig->client_ = TRY(Netns::create("client"));
  rig->net_ = TRY(Netns::create("net"));
  m.client = rig->client_.get();
  Netns& c = *rig->client_;
  Netns& n = *rig->net_;
  TRY(linkClientToNet(c, n));
  // The second site's address is put on the loopback device so that its server can bind to it
  // inside "net".
  TRY(n.ip({"addr", "add", std::string(ruSiteAddr) + "/32", "dev", "lo"}));

  // The server core runs in "net" through a wrapper; keys and the handshake target are made there.
  std::string wrapper = m.work.file("core-in-net");
  // Each exec replaces the process, so the pid that was started ends up being the core and a
  // signal to it reaches the core itself.
  TRY(writeFileAtomic(
      wrapper,
      "#!/bin/sh\nexec '" + m.ip + "' netns exec '" + n.name() + "' '" + core + "' \"$@\"\n",
      0755));
  // The lambda returns nothing, so its error travels out here; within() itself reports only its
  // own failure.
  Status inside;
  TRY(n.within([&] {
    TunnelPlacement at{.listen = serverAddr, .destinations = {sitesNet}, .bindAddress = serverAddr};
    Result<std::unique_ptr<TunnelServers>> servers =
        TunnelServers::start(wrapper, m.work.path(), at);
    if (!servers) {
      inside = std::unexpected(servers.error());
      return;
    }
    // Must be stored before the site starts: subscription() below reads the links from servers_.
    rig->servers_ = std::move(*servers);
    Result<std::unique_ptr<PeerSite>> site =
        PeerSite::start(siteAddr, 80, {{"/sub", rig->subscription()}});
    if (!site) {
      inside = std::unexpected(site.error());
      return;
    }
    rig->site_ = std::move(*site);
    Result<std::unique_ptr<PeerSite>> ru = PeerSite::start(ruSiteAddr, 80);
    if (!ru) {
      inside = std::unexpected(ru.error());
      return;
    }
    rig->ruSite_ = std::move(*ru);
  }));
  TRY(inside);
  return rig;
}

TunRig::~TunRig() {
  Impl& m = *impl_;
  // The program goes first, so that it cannot ask for another helper while the helpers are being
  // killed.
  if (program_) program_->kill();
  {
    std::lock_guard lock(m.mu);
    for (auto& h : m.helpers) h->kill();
  }
  program_.reset();
  for (auto& h : m.helpers) (void)h->wait();
  if (m.elevation.joinable()) {
    // fifoFd is still open here, so there is a reader and the open succeeds; without one,
    // O_NONBLOCK makes it fail instead of hanging.
    int w = ::open(m.fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (w >= 0) {
      // A lone NUL is an empty field with no fields before it, which serveElevation() takes as its
      // stop.
      char stop[1] = {'\0'};
      (void)!::write(w, stop, 1);
      ::close(w);
    }
    m.elevation.join();
  }
  if (m.fifoFd >= 0) ::close(m.fifoFd);
  for (std::thread& t : m.drains) t.join();
  // The servers' listeners live in "net"; they are stopped from there.
  if (net_) {
    Status stopped = net_->within([this] {
      servers_.reset();
      site_.reset();
      ruSite_.reset();
    });
    if (!stopped) {
      // From outside, the TLS handshake target could not be woken and its thread never joined:
      // left to the end of the process instead.
      (void)servers_.release();
    }
  }
  // Only now, as the elevation thread used client_ and the servers had to be stopped inside net_.
  client_.reset();
  net_.reset();
}

std::string TunRig::subscription() const {
  const std::vector<std::string>& links = servers_->links();
  // Picks links by position, so it depends on the order TunnelServers lists them in and needs at
  // least three.
  return links[0] + "\n" + links[2] + "\n";
}

Status TunRig::startProgram(bool asRoot) {
  Impl& m = *impl_;
  std::string home = m.home.path();
  program_ = TRY(NetnsProgram::install(*client_, home, m.core, asRoot ? 0 : programUid));
  m.exe = program_->exe();
  m.fifo = joinPath(home, "elevate");
  TRY(writeFileAtomic(joinPath(program_->binDir(), "pkexec"), pkexecScript(m.fifo), 0755));
  Result<CoreCommand> made = runTool("mkfifo", {"-m", "0600", m.fifo});
  if (!made || made->code != 0) return fail("mkfifo: " + (made ? made->output : made.error().text));
  // Opening for reading and writing does not wait for a writer, and the rig's own write end keeps
  // read() from seeing end of file each time a pkexec finishes.
  m.fifoFd = ::open(m.fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (m.fifoFd < 0) return fail("cannot open the elevation FIFO");
  m.elevation = std::thread([&m] { m.serveElevation(); });
  return program_->start();
}

void TunRig::killProgram() {
  if (program_) program_->kill();
}

int TunRig::killCore() {
  int killed = 0;
  for (int pid : client_->pids()) {
    std::string comm = readFile("/proc/" + std::to_string(pid) + "/comm").value_or("");
    // The kernel ends comm with a newline. A process that ended since the listing reads as "" and
    // is passed over. The server core lives in "net" and is not among these pids.
    if (comm != "sing-box\n") continue;
    if (::kill(pid, SIGKILL) == 0) ++killed;
  }
  return killed;
}

ApiReply TunRig::api(const std::string& method, const std::string& path, const std::string& body) {
  return program_ ? program_->api(method, path, body) : ApiReply{};
}

// Before startProgram() there is no program to ask, and the answer is an empty object.
OJson TunRig::state() {
  return program_ ? program_->state() : OJson::object();
}

OJson TunRig::waitForState(const std::string& want, std::chrono::milliseconds limit) {
  return program_ ? program_->waitForState(want, limit) : OJson::object();
}

Status TunRig::configure(const std::string& mode, int server, bool ruDirect) {
  std::string sub = "http://" + std::string(siteAddr) + "/sub";
  // The link goes before the settings, and if it is refused the settings are not sent.
  ApiReply linked = api("POST", "/api/link", compactJson(OJson{{"url", sub}}));
  if (linked.status != 200)
    return fail("/api/link: " + std::to_string(linked.status) + " " + linked.body);
  ApiReply set =
      api("POST", "/api/settings",
          compactJson(OJson{{"mode", mode}, {"server", server}, {"ruDirect", ruDirect}}));
  if (set.status != 200)
    return fail("/api/settings: " + std::to_string(set.status) + " " + set.body);
  return {};
}

Result<std::string> TunRig::fetch(const std::string& host, const std::string& path,
                                  const std::string& resolve, std::chrono::seconds limit) {
  Impl& m = *impl_;
  // "--noproxy *" keeps proxy variables of the environment from diverting the request; -S still
  // prints errors, which end up in the failure text. An HTTP error status is not a failure here,
  // only a curl error is.
  std::vector<std::string> args = {
      m.curl, "-s", "-S", "--noproxy", "*", "-m", std::to_string(limit.count())};
  if (!resolve.empty()) args.insert(args.end(), {"--resolve", resolve});
  args.push_back("http://" + host + path);
  // Ten seconds more than curl's own limit, so with 10 s curl gives up first and reports why,
  // before run() reaches its 20 s.
  Result<CoreCommand> r = m.client->run(args, limit + 10s);
  if (!r) return std::unexpected(r.error());
  if (r->code != 0) return fail("curl http://" + host + path + ": " + r->output);
  return r->output;
}

Result<std::string> TunRig::fetchViaProxy(const std::string& host, std::chrono::seconds limit) {
  Impl& m = *impl_;
  // curl hands the host name to the proxy unresolved, so it need not be known in "client".
  Result<CoreCommand> r = m.client->run({m.curl, "-s", "-S", "-x", "http://127.0.0.1:2080", "-m",
                                         std::to_string(limit.count()), "http://" + host + "/"},
                                        limit + 10s);
  if (!r) return std::unexpected(r.error());
  if (r->code != 0) return fail("curl -x 127.0.0.1:2080 http://" + host + "/: " + r->output);
  return r->output;
}

Result<double> TunRig::downloadSeconds(const std::string& host, const std::string& path,
                                       std::chrono::seconds limit) {
  Impl& m = *impl_;
  // The body goes to /dev/null, leaving just the time on standard output, such as "1.5", which
  // stod turns into 1.5.
  Result<CoreCommand> r =
      m.client->run({m.curl, "-s", "-S", "--noproxy", "*", "-m", std::to_string(limit.count()),
                     "-o", "/dev/null", "-w", "%{time_total}", "http://" + host + path},
                    limit + 10s);
  if (!r) return std::unexpected(r.error());
  if (r->code != 0) return fail("curl http://" + host + path + ": " + r->output);
  try {
    return std::stod(r->output);
  } catch (const std::exception&) {
    return fail("curl's time: " + r->output);
  }
}

int TunRig::helperStarts() const {
  return impl_->helperStarts;
}

std::vector<std::string> TunRig::helperLines() const {
  return impl_->helperLines.copy();
}

std::vector<std::string> TunRig::programLines() const {
  return program_ ? program_->lines() : std::vector<std::string>{};
}

bool TunRig::tunPresent() {
  // Judged by the text alone: an empty answer counts as no interface.
  return !client_->ipText({"link", "show", "MURN"}).empty();
}

std::string TunRig::tunAddresses() {
  return client_->ipText({"-4", "addr", "show", "MURN"});
}

std::string TunRig::rulesAndRoutes() {
  // Without "table all", ip would list the main table only.
  return client_->ipText({"-4", "rule"}) + client_->ipText({"-4", "route", "show", "table", "all"});
}

// Usable before startProgram() too: the state is then an empty object and the program's part has
// no lines. It does need servers_, which a successful build() has set.
std::string TunRig::describe() {
  std::string out = "state: " + compactJson(state()) + "\nhelper output:";
  for (const std::string& l : helperLines()) out += "\n  " + l;
  out += "\nprogram output:";
  for (const std::string& l : programLines()) out += "\n  " + l;
  out += "\nserver core:";
  for (const std::string& l : servers_->lines()) out += "\n  " + l;
  return out;
}

}  // namespace murn::test
