/*
 * Lets a second start and the uninstaller reach the running instance. writeInstanceFile leaves the
 * session token on disk; handOver and quitRunning read it back and send it as X-Murn-Token over
 * loopback. Both ask listenerIsSameUser before any request goes out. Nothing is kept in memory
 * between calls.
 */
#include "instance/instance.h"
#include "data_files.h"

#include <thread>

#include "http/loopback_client.h"
#include "os/files.h"
#include "os/paths.h"
#include "os/peer_user.h"
#include "util/json_text.h"

namespace murn {
namespace {

using namespace std::chrono_literals;

constexpr auto handOverTime = 5s;
constexpr auto quitTime = 3s;
// Bounds the wait: 25 rounds of a 200 ms probe at its longest and a 200 ms sleep make about 10 s,
// after up to 3 s for the request.
constexpr int quitProbes = 25;
constexpr auto probeTime = 200ms;

}  // namespace

Status writeInstanceFile(const std::string& dataDir, const std::string& token) {
  OJson j = OJson::object();
  j["Token"] = token;
  return writeDataFile(instancePath(dataDir), compactJson(j), Flush::quick);
}

std::optional<std::string> readInstanceToken(const std::string& dataDir) {
  Result<std::string> text = readFile(instancePath(dataDir), 1 << 20);
  if (!text) return std::nullopt;
  std::optional<OJson> j = parseJson(*text);
  if (!j || !j->is_object()) return std::nullopt;
  auto it = j->find("Token");
  // "" instead of nullopt tells the callers that the file exists: handOver still sends its
  // request, quitRunning gives up.
  if (it == j->end() || !it->is_string()) return "";
  return it->get<std::string>();
}

void removeInstanceFile(const std::string& dataDir) {
  (void)removeFile(instancePath(dataDir));
}

bool handOver(int port, const std::string& dataDir, const std::string& link) {
  if (!listenerIsSameUser(port)) return false;
  std::optional<std::string> token = readInstanceToken(dataDir);
  if (!token) return false;
  OJson body = OJson::object();
  body["import"] = link;
  Result<LoopbackReply> reply = loopbackRequest(port, {.method = "POST",
                                                       .target = "/api/show",
                                                       .headers = {{"X-Murn-Token", *token}},
                                                       .body = compactJson(body),
                                                       .timeout = handOverTime,
                                                       // Any answer ends the hand-over.
                                                       .headOnly = true});
  return reply.has_value();
}

void quitRunning(int port, const std::string& dataDir) {
  std::optional<std::string> token = readInstanceToken(dataDir);
  if (!token || token->empty() || !listenerIsSameUser(port)) return;
  (void)loopbackRequest(
      port, {.method = "POST",
             .target = "/api/quit",
             .headers = {{"X-Murn-Token", *token}, {"Content-Type", "application/json"}},
             .body = "{}",
             .timeout = quitTime});
  // The quit reply can come before the process ends, so the port shows when it is gone. After the
  // last round this returns either way.
  for (int i = 0; i < quitProbes; ++i) {
    if (!probePort(port, probeTime)) return;
    std::this_thread::sleep_for(probeTime);
  }
}

}  // namespace murn
