/*
 * Starts the core as a child process and returns a function that stops it. The four start
 * functions all end in launch(), where a flag picks a forced or a gentle stop; the startDirect
 * pair only adds a sentence to the error text. One process object is shared by the pump thread,
 * the exit thread and the stop function, and two slots order the ending: the process exits, its
 * output drains, then the exit text is offered.
 */
#include "core/direct_launch.h"

#include <memory>
#include <mutex>
#include <thread>

#include "os/paths.h"
#include "os/process.h"
#include "util/thread_start.h"

namespace murn {

std::vector<std::string> coreArgs(const std::string& configPath) {
  return {"run", "-c", configPath, "-D", parentDir(configPath), "--disable-color"};
}

Result<StopFn> startDirect(const std::string& coreExe, const std::string& configPath, LineFn onLine,
                           ExitQueue exits) {
  Result<StopFn> stop = launchCore(coreExe, configPath, std::move(onLine), std::move(exits));
  if (!stop) return fail("не удалось запустить ядро: " + stop.error().text, stop.error().code);
  return stop;
}

Result<StopFn> startDirectGently(const std::string& coreExe, const std::string& configPath,
                                 LineFn onLine, ExitQueue exits) {
  Result<StopFn> stop = launchCoreGently(coreExe, configPath, std::move(onLine), std::move(exits));
  if (!stop) return fail("не удалось запустить ядро: " + stop.error().text, stop.error().code);
  return stop;
}

namespace {

Result<StopFn> launch(const std::string& coreExe, const std::string& configPath, LineFn onLine,
                      ExitQueue exits, bool gently) {
  auto proc =
      std::make_shared<ChildProcess>(TRY(ChildProcess::start(coreExe, coreArgs(configPath))));
  auto done = std::make_shared<Slot<Signal>>();

  startThread([proc, done, onLine = std::move(onLine)] {
    pipeLines([&](char* buf, size_t n) { return proc->read(buf, n); }, onLine, *done);
  }).detach();

  // The process layer keeps no write side of the pipe in this process, so the pump sees the end
  // of the stream as soon as the child is gone; waiting for `done` then means every line is in.
  auto ended = std::make_shared<Slot<Signal>>();
  startThread([proc, done, ended, exits = std::move(exits)] {
    Result<int> code = proc->wait();
    // Offered before the wait for the output, so a gentle stop is released by the process's end
    // even while lines are still being delivered.
    ended->offer(Signal{});
    done->take();
    // The cast selects the unsigned form: a code held as -1073741819 is reported as "exit status
    // 3221225477".
    exits->offer(code ? exitText(static_cast<uint32_t>(*code)) : code.error().text);
  }).detach();

  auto once = std::make_shared<std::once_flag>();
  return StopFn([proc, ended, once, gently] {
    // Callers that arrive during the first stop wait here until it finishes, in gentle mode
    // possibly for the whole grace period.
    std::call_once(*once, [&] {
      if (gently) {
        proc->terminate();
        if (ended->takeFor(stopGrace)) return;
      }
      proc->kill();
    });
  });
}

}  // namespace

Result<StopFn> launchCore(const std::string& coreExe, const std::string& configPath, LineFn onLine,
                          ExitQueue exits) {
  return launch(coreExe, configPath, std::move(onLine), std::move(exits), false);
}

Result<StopFn> launchCoreGently(const std::string& coreExe, const std::string& configPath,
                                LineFn onLine, ExitQueue exits) {
  return launch(coreExe, configPath, std::move(onLine), std::move(exits), true);
}

}  // namespace murn
