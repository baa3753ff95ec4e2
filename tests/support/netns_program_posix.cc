/*
 * Installs one copy of the program, runs it inside a namespace and talks to it through curl.
 * install() only lays out files; start() hands them to the account, launches the child and waits
 * for the token, which api() then sends with each request. state() and waitForState() build on
 * api(), so they need a successful start() first. The child and each curl run get the same
 * wrapping from asUser() and execArgs().
 */
#include "support/netns_program.h"

#include <optional>

#include "os/files.h"
#include "os/paths.h"
#include "support/wait.h"
#include "util/strings.h"

namespace murn::test {
namespace {

using namespace std::chrono_literals;

const std::string controlOrigin = "http://127.0.0.1:17862";

// The sanitizer options of this run as the program gets them: reports go to its standard error
// (its lines), since the program's user may not write into the run's report folder.
std::vector<std::string> sanitizerOptions() {
  std::vector<std::string> out;
  for (const char* var : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    std::string value = getEnv(var);
    if (value.empty()) continue;
    std::string kept;
    // "halt_on_error=1:log_path=/x" becomes "halt_on_error=1". If nothing is left, the variable is
    // still passed on, with an empty value.
    for (std::string_view opt : splitNonEmpty(value, ':')) {
      if (opt.starts_with("log_path=") || opt.starts_with("log_exe_name=")) continue;
      kept += (kept.empty() ? "" : ":") + std::string(opt);
    }
    out.push_back(std::string(var) + "=" + kept);
  }
  return out;
}

}  // namespace

Result<std::unique_ptr<NetnsProgram>> NetnsProgram::install(const Netns& ns,
                                                            const std::string& home,
                                                            const std::string& core, int uid) {
  auto p = std::unique_ptr<NetnsProgram>(new NetnsProgram());
  // Only a pointer is kept, so the Netns must outlive this object.
  p->ns_ = &ns;
  p->uid_ = uid;
  p->ip_ = TRY(findTool("ip"));
  p->curl_ = TRY(findTool("curl"));
  p->setpriv_ = TRY(findTool("setpriv"));
  p->env_ = TRY(findTool("env"));
  p->home_ = home;
  p->exe_ = joinPath(joinPath(home, "app"), "murn");
  p->bin_ = joinPath(home, "bin");
  p->data_ = joinPath(joinPath(home, "local"), "MURN");
  TRY(makeDirs(joinPath(home, "app")));
  TRY(makeDirs(p->bin_));
  TRY(makeDirs(joinPath(home, "config")));
  std::string coreDir = joinPath(joinPath(p->data_, "core"), "1.12.25");
  TRY(makeDirs(coreDir));
  // The program and the core are copied, so the chown in start() does not touch the originals.
  std::string program = TRY(readFile(MURN_BUILD_DIR "/murn", 512ull << 20));
  TRY(writeFileAtomic(p->exe_, program, 0755));
  std::string coreBytes = TRY(readFile(core, 512ull << 20));
  TRY(writeFileAtomic(joinPath(coreDir, "sing-box"), coreBytes, 0755));
  return p;
}

NetnsProgram::~NetnsProgram() {
  // The order matters: the kill lets wait() return, and the reader is joined last. After a start()
  // that never got as far as the child, each step does nothing.
  kill();
  if (child_) (void)child_->wait();
  if (reader_.joinable()) reader_.join();
}

std::vector<std::string> NetnsProgram::asUser(std::vector<std::string> args) const {
  std::vector<std::string> all = {setpriv_, "--reuid=" + std::to_string(uid_),
                                  "--regid=" + std::to_string(uid_), "--clear-groups"};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

Status NetnsProgram::start() {
  std::string owner = std::to_string(uid_) + ":" + std::to_string(uid_);
  Result<CoreCommand> owned = runTool("chown", {"-R", owner, home_});
  if (!owned || owned->code != 0)
    return fail("chown: " + (owned ? owned->output : owned.error().text));
  TRY(runTool("chmod", {"0755", home_}));

  std::string local = joinPath(home_, "local");
  std::vector<std::string> envArgs = {env_,
                                      "-i",
                                      "HOME=" + home_,
                                      "LOCALAPPDATA=" + local,
                                      "XDG_DATA_HOME=" + local,
                                      "XDG_CONFIG_HOME=" + joinPath(home_, "config"),
                                      "PATH=" + bin_};
  for (std::string& opt : sanitizerOptions()) envArgs.push_back(std::move(opt));
  // Placed after the defaults because env applies assignments in order: setEnv("PATH", ...)
  // replaces the PATH above.
  envArgs.insert(envArgs.end(), extraEnv_.begin(), extraEnv_.end());
  envArgs.push_back(exe_);
  // The full command is ip netns exec NAME, setpriv, env -i, then the program. Entering the
  // namespace needs root, so the rights are dropped only once inside.
  Result<ChildProcess> started = ChildProcess::start(ip_, ns_->execArgs(asUser(envArgs)));
  if (!started) return std::unexpected(started.error());
  {
    std::lock_guard lock(mu_);
    child_ = std::make_shared<ChildProcess>(std::move(*started));
  }
  // The reader holds a shared_ptr of its own, so it uses the child without reading child_ outside
  // the lock.
  reader_ = std::thread([this, c = child_] { lines_.drain(c); });
  bool serving = waitUntil(
      [&] {
        // A file that is missing, half written or without a string Token just means another round.
        // The token is stored before the ping, since api() puts it into the header.
        Result<std::string> text = readFile(joinPath(data_, "instance.json"), 4096);
        std::optional<OJson> j = text ? parseJson(*text) : std::nullopt;
        if (!j || !j->contains("Token") || !(*j)["Token"].is_string()) return false;
        token_ = (*j)["Token"].get<std::string>();
        return api("GET", "/ping").status == 200;
      },
      20s, 200ms);
  if (serving) return {};
  std::string out;
  for (const std::string& l : lines()) out += "\n" + l;
  return fail("the program did not answer /ping in \"" + ns_->name() + "\":" + out);
}

void NetnsProgram::kill() {
  std::lock_guard lock(mu_);
  if (child_) child_->kill();
}

ApiReply NetnsProgram::api(const std::string& method, const std::string& path,
                           const std::string& body) {
  // -w adds the status as a last line of its own after the body, which the code below splits off;
  // --noproxy "*" makes curl connect directly whatever the environment says.
  std::vector<std::string> args = {
      curl_, "-s", "--noproxy",      "*",  "-m",   "90", "-o",
      "-",   "-w", "\n%{http_code}", "-X", method, "-H", "X-Murn-Token: " + token_};
  if (method == "POST") {
    args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary",
                             body.empty() ? "{}" : body});
  }
  args.push_back(controlOrigin + path);
  // Longer than curl's own 90 s, so curl gives up first and still reports.
  Result<CoreCommand> r = ns_->run(asUser(args), 100s);
  ApiReply reply;
  if (!r) return reply;
  // The last newline is the one from -w, so newlines in the body survive. Without an answer curl
  // writes 000, which becomes status 0.
  size_t nl = r->output.rfind('\n');
  if (nl == std::string::npos) return reply;
  std::string code(trimSpace(r->output.substr(nl + 1)));
  reply.status = code.empty() || code.find_first_not_of("0123456789") != std::string::npos
                     ? 0
                     : std::stoi(code);
  reply.body = r->output.substr(0, nl);
  return reply;
}

OJson NetnsProgram::state() {
  ApiReply r = api("GET", "/api/state");
  // Callers get an empty object for a refusal or unreadable JSON, so waitForState() just sees an
  // empty state and asks again.
  if (r.status != 200) return OJson::object();
  return parseJson(r.body).value_or(OJson::object());
}

OJson NetnsProgram::waitForState(const std::string& want, std::chrono::milliseconds limit) {
  OJson s;
  waitUntil(
      [&] {
        s = state();
        std::string now = s.value("state", "");
        // An "error" ends the wait early, and so does the time limit with any state, so the caller
        // must look at the returned state.
        return now == want || (now == "error" && want != "error");
      },
      limit, 200ms);
  return s;
}

}  // namespace murn::test
