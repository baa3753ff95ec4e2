#include "core/helper.h"

#include <mutex>

#include "core/line_link.h"
#include "os/files.h"
#include "util/mutex.h"
#include "util/slot.h"
#include "util/strings.h"

namespace murn {
namespace {

constexpr LineLink::Ms connectLimit{10000};
constexpr LineLink::Ms writeLimit{5000};

// What the program asks of the helper over the link: "STOP" (or the link's loss) ends it, "RUN"
// starts the core again once it has ended by itself. mu_ guards the current run's stop and the
// end mark; it is never held while a stop runs.
class Commands {
 public:
  // The core of a new run: false when the helper has been told to end (the core is stopped).
  bool adopt(StopFn stop) EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      if (!ended_) {
        stop_ = std::move(stop);
        return true;
      }
    }
    stop();
    return false;
  }
  void end() EXCLUDES(mu_) {
    StopFn stop;
    {
      MutexLock lock(mu_);
      ended_ = true;
      stop = std::move(stop_);
      stop_ = nullptr;
    }
    if (stop) stop();
    runs_.close();
  }
  void runAgain() { runs_.offer(Signal{}); }
  // Waits for "RUN"; false when the helper is to end instead.
  bool waitForRun() EXCLUDES(mu_) {
    std::optional<Signal> run = runs_.take();
    MutexLock lock(mu_);
    return run && !ended_;
  }

 private:
  Mutex mu_;
  StopFn stop_ GUARDED_BY(mu_);
  bool ended_ GUARDED_BY(mu_) = false;
  Slot<Signal> runs_;
};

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
  auto send = [link](const std::string& line) { (void)link->writeLine(line, writeLimit); };

  send(token);
  if (!fileExists(corePath)) {
    send("EXIT ядро не найдено");
    link->close();
    return helperNoCore;
  }

  // The connection is the lifeline: "STOP", or its loss, ends the core and the helper.
  auto commands = std::make_shared<Commands>();
  link->readLines(
      [commands](std::string line) {
        std::string_view command = trimSpace(line);
        if (command == "RUN") commands->runAgain();
        if (command != "STOP") return true;
        commands->end();
        return false;
      },
      [commands] { commands->end(); });

  for (bool first = true;; first = false) {
    auto exits = std::make_shared<Slot<std::string>>();
    Result<StopFn> stop = startCore(
        corePath, configPath, [send](const std::string& line) { send("LOG " + line); }, exits);
    if (!stop && first) {
      send("EXIT " + stop.error().text);
      link->close();
      return helperStartFailed;
    }
    // The launcher queues the exit text only after the last output line went out.
    std::string text = stop ? "" : stop.error().text;
    if (stop) {
      (void)commands->adopt(*stop);  // told to end meanwhile: stopped at once
      text = exits->take().value_or("");
    }
    send("EXIT " + text);
    if (!commands->waitForRun()) break;
  }
  link->close();
  return 0;
}

}  // namespace murn
