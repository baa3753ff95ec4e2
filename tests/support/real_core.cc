/*
 * Finds the sing-box executable through an environment variable and runs short commands of it with
 * a bounded wait. runCoreCommand does the process work; the two key generators call it and cut
 * their values out of the printed text with field and pemBlock. A nonzero exit code or a missing
 * value becomes an error that carries the command's output, so a failing test shows what the core
 * said.
 */
#include "support/real_core.h"

#include <memory>
#include <thread>

#include "os/files.h"
#include "os/paths.h"
#include "os/process.h"
#include "util/slot.h"

namespace murn::test {

#ifdef _WIN32
// The Windows core under Wine: tests/wine/unit passes the Windows path of the executable that
// scripts/setup-core builds.
constexpr const char* coreVariable = "MURN_REAL_CORE_WIN";
constexpr const char* coreSetup = "scripts/setup-core windows";
#else
constexpr const char* coreVariable = "MURN_REAL_CORE";
constexpr const char* coreSetup = "scripts/setup-core";
#endif

Result<std::string> realCore() {
  std::string path = getEnv(coreVariable);
  if (path.empty())
    return fail(std::string(coreVariable) +
                " is not set: run the tests through scripts/test, or set it to the output of " +
                coreSetup + " (the real core sing-box 1.12.25)");
  if (!fileExists(path))
    return fail(std::string(coreVariable) + " names " + path + ", which does not exist: run " +
                coreSetup);
  return path;
}

Result<CoreCommand> runCoreCommand(const std::string& core, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit) {
  Result<ChildProcess> started = ChildProcess::start(core, args);
  if (!started) return std::unexpected(started.error());
  // The reader thread is detached and may outlive this call, so it shares ownership of the process
  // and the slot instead of pointing at locals.
  auto proc = std::make_shared<ChildProcess>(std::move(*started));
  auto output = std::make_shared<Slot<std::string>>();
  std::thread([proc, output] {
    std::string all;
    char buf[4096];
    while (size_t n = proc->read(buf, sizeof buf)) all.append(buf, n);
    output->offer(std::move(all));
  }).detach();

  CoreCommand out;
  std::optional<std::string> text = output->takeFor(limit);
  if (!text) {
    // Killing the process ends its output, which lets the reader finish and offer what it
    // collected. The second wait is bounded too, in case something still holds the output open.
    proc->kill();
    text = output->takeFor(std::chrono::seconds(5));
  }
  Result<int> code = proc->wait();
  out.output = text.value_or("");
  // Without the complete text the exit code is not reported either: the result is then -1 with
  // empty output.
  out.code = text && code ? *code : -1;
  return out;
}

namespace {

// The text after "`name`: " up to the end of its line.
std::string field(const std::string& text, const std::string& name) {
  size_t at = text.find(name + ": ");
  if (at == std::string::npos) return "";
  // Skips the name and the two characters of ": ", so in "PublicKey: abc" the value starts at
  // offset 11. Stopping at either CR or LF keeps Windows line ends out of it.
  at += name.size() + 2;
  size_t end = text.find_first_of("\r\n", at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The PEM block that begins with "-----BEGIN `label`-----", through its END line.
std::string pemBlock(const std::string& text, const std::string& label) {
  std::string begin = "-----BEGIN " + label + "-----", end = "-----END " + label + "-----";
  size_t a = text.find(begin), b = text.find(end);
  // An END line that comes before the BEGIN line counts as no block.
  if (a == std::string::npos || b == std::string::npos || b < a) return "";
  return text.substr(a, b + end.size() - a) + "\n";
}

}  // namespace

Result<RealityKeys> generateRealityKeys(const std::string& core) {
  Result<CoreCommand> r = runCoreCommand(core, {"generate", "reality-keypair"});
  if (!r) return std::unexpected(r.error());
  RealityKeys keys{field(r->output, "PrivateKey"), field(r->output, "PublicKey")};
  if (r->code != 0 || keys.privateKey.empty() || keys.publicKey.empty())
    return fail("generate reality-keypair: " + r->output);
  return keys;
}

Result<TlsKeys> generateTlsKeys(const std::string& core, const std::string& serverName) {
  Result<CoreCommand> r = runCoreCommand(core, {"generate", "tls-keypair", serverName});
  if (!r) return std::unexpected(r.error());
  TlsKeys keys{pemBlock(r->output, "PRIVATE KEY"), pemBlock(r->output, "CERTIFICATE")};
  if (r->code != 0 || keys.keyPem.empty() || keys.certPem.empty())
    return fail("generate tls-keypair: " + r->output);
  return keys;
}

}  // namespace murn::test
