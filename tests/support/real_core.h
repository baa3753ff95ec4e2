// The real core (sing-box 1.12.25) for tests that prove the program against it: where it lies, and
// short commands of it ("check", "generate") run to their end with a bounded wait.
//
// The core is never part of the tree: scripts/test builds it with scripts/setup-core and passes its
// path in the environment variable MURN_REAL_CORE (the Linux build), and to the Windows tests
// under Wine in MURN_REAL_CORE_WIN (the Windows build, run with the test-only DLLs of
// tests/wine/dlls). Tests fail, not skip, when it is missing.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "util/result.h"

namespace murn::test {

// The path in MURN_REAL_CORE (MURN_REAL_CORE_WIN on Windows) when it names an existing file;
// otherwise an error that says how to get one.
Result<std::string> realCore();

struct CoreCommand {
  int code = -1;       // exit code; -1 when it had to be killed at the time limit
  std::string output;  // standard output and standard error, merged
};

// Runs `core` with `args` and collects everything it prints. A command still running after
// `limit` is killed. Fails only when the process cannot be started.
Result<CoreCommand> runCoreCommand(const std::string& core, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit = std::chrono::seconds(30));

// A REALITY key pair from "generate reality-keypair".
struct RealityKeys {
  std::string privateKey;
  std::string publicKey;
};
Result<RealityKeys> generateRealityKeys(const std::string& core);

// A self-signed key and certificate for `serverName` from "generate tls-keypair", as PEM texts.
struct TlsKeys {
  std::string keyPem;
  std::string certPem;
};
Result<TlsKeys> generateTlsKeys(const std::string& core, const std::string& serverName);

}  // namespace murn::test
