/*
 * Builds two linked network namespaces, runs the tunnel servers and sites in one and the installed
 * program in the other, and drives the program through curl. build must succeed first, then
 * startProgram, then the control requests, which need the token it reads. A thread serves the
 * program's elevation requests from a FIFO, and one more thread per child collects its output for
 * messages. The destructor undoes this in a fixed order: processes, threads, servers, namespaces.
 */
#include "support/tun_rig.h"
#include "support/wait.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "os/files.h"
#include "os/paths.h"
#include "os/process.h"
#include "util/strings.h"

namespace murn::test {
namespace {

using namespace std::chrono_literals;

// Requests to this address run inside "client", which has a loopback of its own, so the fixed port
// cannot clash with a program on the host.
const std::string controlOrigin = "http://127.0.0.1:17862";

// What the program's "pkexec" does here: hands its arguments, each ended by NUL, and an empty one
// after the last, to the rig through the FIFO, and ends; the real one returns once the start was
// granted too.
std::string pkexecScript(const std::string& fifo) {
  // The shell's printf repeats its format for each argument, so the arguments "murn" and
  // "--helper" arrive as murn, NUL, --helper, NUL and one more NUL that ends the request.
  return "#!/bin/sh\nprintf '%s\\0' \"$@\" '' > '" + fifo + "'\n";
}

// The lines of a child's merged output, kept for messages.
struct Lines {
  mutable std::mutex mu;
  std::vector<std::string> all;

  // Runs until the child's output ends. A line split between reads waits in pending: "ab\ncd"
  // followed by "ef\n" gives "ab" and "cdef". The lock is held only while a line is added, so copy
  // can look in while the child is still running.
  void drain(const std::shared_ptr<ChildProcess>& p) {
    std::string pending;
    char buf[4096];
    while (size_t n = p->read(buf, sizeof buf)) {
      pending.append(buf, n);
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
        std::lock_guard lock(mu);
        all.push_back(pending.substr(0, nl));
      }
    }
    std::lock_guard lock(mu);
    // Output that ends without a newline still counts as a last line.
    if (!pending.empty()) all.push_back(pending);
  }
  std::vector<std::string> copy() const {
    std::lock_guard lock(mu);
    return all;
  }
};

}  // namespace

// State shared by the test's thread, the elevation thread and the drain threads. Both startProgram
// and serveElevation append to drains while holding mu; the destructor walks it without the lock,
// after the elevation thread has been joined.
struct TunRig::Impl {
  std::string core;
  TempDir work;  // the servers' keys and configuration, the core's wrapper
  TempDir home;  // the program's user's home: its program, its data, its search path
  std::string ip, curl, setpriv, env;
  std::string exe, bin, fifo, local, data;
  std::string token;
  int uid = programUid;  // the program's, and its control requests'
  // Borrowed from the rig's client_. The elevation thread uses it, so that thread must be joined
  // before client_ is reset.
  Netns* client = nullptr;

  std::mutex mu;  // guards program and helpers
  std::shared_ptr<ChildProcess> program;
  std::vector<std::shared_ptr<ChildProcess>> helpers;
  std::vector<std::thread> drains;
  Lines programLines, helperLines;
  std::atomic<int> helperStarts = 0;
  int fifoFd = -1;
  std::thread elevation;

  // Puts setpriv in front of a command so that it runs under uid, with the same number as its
  // group and without root's supplementary groups. With uid 0 the command stays root.
  std::vector<std::string> asUser(std::vector<std::string> args) const {
    std::vector<std::string> all = {setpriv, "--reuid=" + std::to_string(uid),
                                    "--regid=" + std::to_string(uid), "--clear-groups"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  // The rig's side of the stand-in pkexec: every request that is the program's own helper start
  // runs as root in "client"; anything else is refused. An empty request ends the loop.
  void serveElevation() {
    // Both live across reads, because a read may end in the middle of an argument or between two
    // arguments of one request.
    std::string pending;
    std::vector<std::string> fields;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fifoFd, buf, sizeof buf);
      if (n <= 0) return;
      pending.append(buf, size_t(n));
      for (size_t z; (z = pending.find('\0')) != std::string::npos; pending.erase(0, z + 1)) {
        std::string field = pending.substr(0, z);
        if (!field.empty()) {
          fields.push_back(field);
          continue;
        }
        // An empty field with nothing collected before it is a single NUL, which the destructor
        // writes.
        if (fields.empty()) return;  // the rig's own stop
        std::vector<std::string> request;
        request.swap(fields);
        // What passes here runs as root, so the request must have exactly six fields, starting
        // with the installed program's path and "--helper".
        if (request.size() != 6 || request[0] != exe || request[1] != "--helper") {
          std::lock_guard lock(helperLines.mu);
          helperLines.all.push_back("refused elevation: " + request[0]);
          continue;
        }
        // The request goes to execArgs without asUser, so the helper keeps the rig's root rights
        // inside "client".
        Result<ChildProcess> started = ChildProcess::start(ip, client->execArgs(request));
        if (!started) {
          std::lock_guard lock(helperLines.mu);
          helperLines.all.push_back("helper did not start: " + started.error().text);
          continue;
        }
        // Counts helpers that really started; refused and failed requests only leave a line in
        // helperLines.
        ++helperStarts;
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
  impl->setpriv = TRY(findTool("setpriv"));
  impl->env = TRY(findTool("env"));
  // The rig exists before the first namespace does, so when a later TRY returns early its
  // destructor clears away whatever was already made.
  auto rig = std::unique_ptr<TunRig>(new TunRig(std::move(impl)));
  Impl& m = *rig->impl_;

  rig->client_ = TRY(Netns::create("client"));
  rig->net_ = TRY(Netns::create("net"));
  m.client = rig->client_.get();
  Netns& c = *rig->client_;
  Netns& n = *rig->net_;
  // Makes both ends of the link in one step. They can share the name eth0 because they lie in
  // different namespaces.
  TRY(c.ip({"link", "add", "eth0", "type", "veth", "peer", "name", "eth0", "netns", n.name()}));
  TRY(c.ip({"addr", "add", std::string(clientAddr) + "/24", "dev", "eth0"}));
  TRY(c.ip({"link", "set", "eth0", "up"}));
  TRY(c.ip({"route", "add", "default", "via", serverAddr}));
  TRY(n.ip({"addr", "add", std::string(serverAddr) + "/24", "dev", "eth0"}));
  TRY(n.ip({"link", "set", "eth0", "up"}));
  TRY(n.ip({"addr", "add", std::string(siteAddr) + "/32", "dev", "lo"}));
  TRY(n.ip({"addr", "add", std::string(ruSiteAddr) + "/32", "dev", "lo"}));

  // The server core runs in "net" through a wrapper; keys and the handshake target are made there.
  std::string wrapper = m.work.file("core-in-net");
  // TunnelServers gets this script as if it were the core. exec leaves no shell in between, so
  // signals to the child reach the core.
  TRY(writeFileAtomic(
      wrapper,
      "#!/bin/sh\nexec '" + m.ip + "' netns exec '" + n.name() + "' '" + core + "' \"$@\"\n",
      0755));
  // The function run by within returns nothing, so its own failure leaves through this variable.
  // The TRY around within covers that call's status, and the one after it covers this.
  Status inside;
  TRY(n.within([&] {
    TunnelPlacement at{
        .listen = serverAddr, .destinations = {"198.18.1.0/24"}, .bindAddress = serverAddr};
    Result<std::unique_ptr<TunnelServers>> servers =
        TunnelServers::start(wrapper, m.work.path(), at);
    if (!servers) {
      inside = std::unexpected(servers.error());
      return;
    }
    // Must be set before the plain site starts, because subscription reads the links from
    // servers_.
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
  {
    std::lock_guard lock(m.mu);
    // The processes are killed first: a drain thread ends only when its child's output does, and
    // the joins below wait for that.
    if (m.program) m.program->kill();
    for (auto& h : m.helpers) h->kill();
  }
  if (m.program) (void)m.program->wait();
  for (auto& h : m.helpers) (void)h->wait();
  if (m.elevation.joinable()) {
    // The elevation thread sits in a read that sees no end of file, since its own descriptor can
    // also write. A single NUL makes it return. O_NONBLOCK lets the open fail instead of hanging
    // when nobody has the FIFO open for reading.
    int w = ::open(m.fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (w >= 0) {
      char stop[1] = {'\0'};
      (void)!::write(w, stop, 1);
      ::close(w);
    }
    m.elevation.join();
  }
  // Closed only after the join, so the thread never reads from a closed or reused descriptor.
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
  // The namespaces go last, after the processes and listeners that use them.
  client_.reset();
  net_.reset();
}

std::string TunRig::subscription() const {
  const std::vector<std::string>& links = servers_->links();
  return links[0] + "\n" + links[2] + "\n";
}

Status TunRig::startProgram(bool asRoot) {
  Impl& m = *impl_;
  // Set before anything runs, because the file owner, the program's start and each later control
  // request take their user from it.
  m.uid = asRoot ? 0 : programUid;
  std::string home = m.home.path();
  m.exe = joinPath(joinPath(home, "app"), "murn");
  m.bin = joinPath(home, "bin");
  m.fifo = joinPath(home, "elevate");
  m.local = joinPath(home, "local");
  m.data = joinPath(m.local, "MURN");
  TRY(makeDirs(joinPath(home, "app")));
  TRY(makeDirs(m.bin));
  TRY(makeDirs(joinPath(home, "config")));
  std::string coreDir = joinPath(joinPath(m.data, "core"), "1.12.25");
  TRY(makeDirs(coreDir));
  std::string program = TRY(readFile(MURN_BUILD_DIR "/murn", 512ull << 20));
  TRY(writeFileAtomic(m.exe, program, 0755));
  std::string coreBytes = TRY(readFile(m.core, 512ull << 20));
  TRY(writeFileAtomic(joinPath(coreDir, "sing-box"), coreBytes, 0755));
  TRY(writeFileAtomic(joinPath(m.bin, "pkexec"), pkexecScript(m.fifo), 0755));
  Result<CoreCommand> made = runTool("mkfifo", {"-m", "0600", m.fifo});
  if (!made || made->code != 0) return fail("mkfifo: " + (made ? made->output : made.error().text));
  std::string owner = std::to_string(m.uid) + ":" + std::to_string(m.uid);
  // Comes after all files are in place, so the program's user owns them, including the FIFO with
  // mode 0600 that its pkexec must write to.
  Result<CoreCommand> owned = runTool("chown", {"-R", owner, home});
  if (!owned || owned->code != 0)
    return fail("chown: " + (owned ? owned->output : owned.error().text));
  TRY(runTool("chmod", {"0755", home}));

  // Opened for reading and writing, the FIFO neither waits for a first writer nor reports end of
  // file when one pkexec run ends, so one descriptor serves all requests.
  m.fifoFd = ::open(m.fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (m.fifoFd < 0) return fail("cannot open the elevation FIFO");
  m.elevation = std::thread([&m] { m.serveElevation(); });

  std::vector<std::string> envArgs = {m.env,
                                      "-i",
                                      "HOME=" + home,
                                      "LOCALAPPDATA=" + m.local,
                                      "XDG_DATA_HOME=" + m.local,
                                      "XDG_CONFIG_HOME=" + joinPath(home, "config"),
                                      "PATH=" + m.bin};
  // A sanitizer build keeps its options, but reports on standard error (programLines): the
  // program's user may not write into the run's report folder.
  for (const char* var : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    std::string value = getEnv(var);
    if (value.empty()) continue;
    // Joins the remaining options again with colons: "log_path=/r/x:halt_on_error=1" becomes
    // "halt_on_error=1".
    std::string kept;
    for (std::string_view opt : splitNonEmpty(value, ':')) {
      if (opt.starts_with("log_path=") || opt.starts_with("log_exe_name=")) continue;
      kept += (kept.empty() ? "" : ":") + std::string(opt);
    }
    envArgs.push_back(std::string(var) + "=" + kept);
  }
  envArgs.push_back(m.exe);
  // The order of the wrappers matters: entering the namespace needs root, so ip comes first, then
  // setpriv drops the rights, then env starts the program.
  std::vector<std::string> args = m.client->execArgs(m.asUser(envArgs));
  Result<ChildProcess> started = ChildProcess::start(m.ip, args);
  if (!started) return std::unexpected(started.error());
  {
    std::lock_guard lock(m.mu);
    m.program = std::make_shared<ChildProcess>(std::move(*started));
    m.drains.emplace_back([&m, p = m.program] { m.programLines.drain(p); });
  }
  // Tries every 200 ms for up to 20 s. An instance.json that is missing, half written or without a
  // token just means another try. The token is stored before the ping because api sends it along.
  bool serving = waitUntil(
      [&] {
        Result<std::string> text = readFile(joinPath(m.data, "instance.json"), 4096);
        std::optional<OJson> j = text ? parseJson(*text) : std::nullopt;
        if (!j || !j->contains("Token") || !(*j)["Token"].is_string()) return false;
        m.token = (*j)["Token"].get<std::string>();
        return api("GET", "/ping").status == 200;
      },
      20s, 200ms);
  if (serving) return {};
  std::string out;
  for (const std::string& l : m.programLines.copy()) out += "\n" + l;
  return fail("the program did not answer /ping in \"client\":" + out);
}

// ip, setpriv and env each replace themselves with the next command, so the child's process is the
// program itself. The pointer stays set, and the destructor still waits for it.
void TunRig::killProgram() {
  std::lock_guard lock(impl_->mu);
  if (impl_->program) impl_->program->kill();
}

ApiReply TunRig::api(const std::string& method, const std::string& path, const std::string& body) {
  Impl& m = *impl_;
  // curl appends a newline and the status code to the body. Its own limit of 90 s is below the 100
  // s given to run, so a slow request ends through curl and not by a kill.
  std::vector<std::string> args = {
      m.curl, "-s", "--noproxy",      "*",  "-m",   "90", "-o",
      "-",    "-w", "\n%{http_code}", "-X", method, "-H", "X-Murn-Token: " + m.token};
  if (method == "POST") {
    args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary",
                             body.empty() ? "{}" : body});
  }
  args.push_back(controlOrigin + path);
  Result<CoreCommand> r = m.client->run(m.asUser(args), 100s);
  ApiReply reply;
  if (!r) return reply;
  // The last newline is the one curl added, so newlines within the body survive: "a\nb\n200" gives
  // the body "a\nb" and status 200.
  size_t nl = r->output.rfind('\n');
  if (nl == std::string::npos) return reply;
  std::string code(trimSpace(r->output.substr(nl + 1)));
  // Anything but digits counts as no answer, which also keeps stoi from throwing. curl prints 000
  // when it could not connect, and that becomes 0 as well.
  reply.status = code.empty() || code.find_first_not_of("0123456789") != std::string::npos
                     ? 0
                     : std::stoi(code);
  reply.body = r->output.substr(0, nl);
  return reply;
}

// Without a usable answer this is an empty object, so callers can still look up a key with a
// default.
OJson TunRig::state() {
  ApiReply r = api("GET", "/api/state");
  if (r.status != 200) return OJson::object();
  return parseJson(r.body).value_or(OJson::object());
}

// The result is the last state seen even when the time ran out, so the caller has to check it.
OJson TunRig::waitForState(const std::string& want, std::chrono::milliseconds limit) {
  OJson s;
  waitUntil(
      [&] {
        s = state();
        std::string now = s.value("state", "");
        return now == want || (now == "error" && want != "error");
      },
      limit, 200ms);
  return s;
}

Status TunRig::configure(const std::string& mode, int server, bool ruDirect) {
  // The page that build gave to the plain site. When the link is refused, the settings are not
  // sent.
  std::string sub = "http://" + std::string(siteAddr) + "/sub";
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
  // -S keeps curl's error message despite -s, and it ends up in the failure text. path has to
  // start with "/", as it is joined directly to the host.
  std::vector<std::string> args = {
      m.curl, "-s", "-S", "--noproxy", "*", "-m", std::to_string(limit.count())};
  if (!resolve.empty()) args.insert(args.end(), {"--resolve", resolve});
  args.push_back("http://" + host + path);
  // The extra 10 s let curl's own limit strike first: with the default, curl gives up after 10 s
  // and run after 20.
  Result<CoreCommand> r = m.client->run(args, limit + 10s);
  if (!r) return std::unexpected(r.error());
  if (r->code != 0) return fail("curl http://" + host + path + ": " + r->output);
  return r->output;
}

Result<double> TunRig::downloadSeconds(const std::string& host, const std::string& path,
                                       std::chrono::seconds limit) {
  Impl& m = *impl_;
  // The body goes to /dev/null, so a successful run prints only the time, such as "1.234567".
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
  return impl_->programLines.copy();
}

bool TunRig::tunPresent() {
  // Empty text from ip counts as no such interface.
  return !client_->ipText({"link", "show", "MURN"}).empty();
}

std::string TunRig::tunAddresses() {
  return client_->ipText({"-4", "addr", "show", "MURN"});
}

std::string TunRig::rulesAndRoutes() {
  // "table all" matters because a plain route listing shows the main table only.
  return client_->ipText({"-4", "rule"}) + client_->ipText({"-4", "route", "show", "table", "all"});
}

std::string TunRig::describe() {
  // state makes a control request of its own, so this can take a while when the program hangs; it
  // prints {} when there is no answer.
  std::string out = "state: " + compactJson(state()) + "\nhelper output:";
  for (const std::string& l : helperLines()) out += "\n  " + l;
  out += "\nprogram output:";
  for (const std::string& l : programLines()) out += "\n  " + l;
  out += "\nserver core:";
  for (const std::string& l : servers_->lines()) out += "\n  " + l;
  return out;
}

}  // namespace murn::test
