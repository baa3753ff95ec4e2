#include "core/helper.h"

#include <mutex>

#include "core/line_link.h"
#include "os/files.h"
#include "util/strings.h"

namespace murn {
namespace {

constexpr LineLink::Ms connectLimit{10000};
constexpr LineLink::Ms writeLimit{5000};

}  // namespace

int runHelper(const std::string& address, const std::string& tokenFile,
              const std::string& configPath, const std::string& corePath,
              const Launcher& startCore) {
  // The token is read once and its file goes at once: nothing else can learn it afterwards.
  Result<std::string> read = readFile(tokenFile, 4096);
  (void)removeFile(tokenFile);
  if (!read) return helperNoToken;
  const std::string token(trimSpace(*read));
  Result<std::shared_ptr<LineLink>> connected = LineLink::connect(address, connectLimit);
  if (!connected) return helperNoConnection;
  std::shared_ptr<LineLink> link = *connected;
  // writeLine serialises the lines itself; every send has its own deadline.
  auto send = [link](const std::string& line) { link->writeLine(line, writeLimit); };

  send(token);
  if (!fileExists(corePath)) {
    send("EXIT ядро не найдено");
    link->close();
    return helperNoCore;
  }

  auto exits = std::make_shared<Slot<std::string>>();
  Result<StopFn> stop = startCore(
      corePath, configPath, [send](const std::string& line) { send("LOG " + line); }, exits);
  if (!stop) {
    send("EXIT " + stop.error().text);
    link->close();
    return helperStartFailed;
  }

  // The connection is the lifeline: "STOP", or its loss, ends the core.
  StopFn stopCore = *stop;
  link->readLines(
      [stopCore](std::string line) {
        if (trimSpace(line) != "STOP") return true;
        stopCore();
        return false;
      },
      [stopCore] { stopCore(); });

  // The launcher queues the exit text only after the last output line went out.
  std::optional<std::string> text = exits->take();
  send("EXIT " + text.value_or(""));
  link->close();
  return 0;
}

}  // namespace murn
