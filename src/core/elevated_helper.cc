/*
 * Brings up an elevated helper and turns its text lines into the callbacks and exit text that a
 * launcher's caller expects. A first start runs the hand-shake, keeps the proven link with its
 * idle flag, and then follows the run; a restart claims that flag, follows the same link again and
 * sends RUN. The flag is shared by the session, the line reader and the stop functions, so it is
 * atomic and used outside the mutex.
 */
#include "core/elevated_helper.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "core/line_link.h"
#include "core/token.h"
#include "os/files.h"
#include "os/paths.h"
#include "util/mutex.h"
#include "util/strings.h"

namespace murn {
namespace {

constexpr const char* needAdmin =
    "для режима «Весь трафик» нужны права администратора — подтвердите запрос Windows или "
    "выберите режим «Только браузеры»";
constexpr const char* noAnswer = "помощник VPN не ответил";
constexpr const char* badToken = "помощник VPN не прошёл проверку";
constexpr const char* linkLost = "связь с помощником потеряна";

// Also bounds RUN. A stop whose write uses its whole limit blocks for about 2000 + 300 ms.
constexpr LineLink::Ms stopWriteLimit{2000};
constexpr LineLink::Ms stopPause{300};

void cutLineEnd(std::string& s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
}

}  // namespace

namespace {

// The elevation and the hand-shake: the link of a helper that has proven itself.
Result<std::shared_ptr<LineLink>> meetHelper(const HelperOptions& opts, const std::string& corePath,
                                             const std::string& configPath) {
  // Opened first because the helper's arguments carry the listener's address.
  LineListener listener = TRY(LineListener::open());

  std::string token = randToken();
  std::string tokenFile = joinPath(parentDir(configPath), helperTokenName);
  TRY(writeFileAtomic(tokenFile, token, 0600, Flush::quick));
  std::vector<std::string> args = {"--helper", listener.address(), tokenFile, configPath, corePath};
  bool elevated = opts.elevate && opts.elevate(opts.selfPath, args);
  Result<std::shared_ptr<LineLink>> accepted =
      elevated ? listener.acceptOne(opts.acceptLimit, token, opts.tokenLimit) : fail(needAdmin);
  (void)removeFile(tokenFile);
  if (!elevated) return fail(needAdmin);
  // The unproven kind means that some peer connected but failed the token check before the wait
  // ended.
  if (!accepted) return fail(accepted.error().kind == ErrorKind::unproven ? badToken : noAnswer);
  return *accepted;
}

// Reads one run of the core from `link` and gives its stop function. `idle` is set when the
// helper has reported the core's end and waits for "RUN" or "STOP".
StopFn follow(const std::shared_ptr<LineLink>& link, const std::shared_ptr<std::atomic<bool>>& idle,
              LineFn onLine, ExitQueue exits) {
  // Exactly one exit text per run: "EXIT <text>" or the loss of the link.
  link->readLines(
      [onLine, exits, idle](std::string line) {
        cutLineEnd(line);
        if (line.starts_with("LOG ")) {
          onLine(line.substr(4));
        } else if (line.starts_with("EXIT ")) {
          // Set before the offer: whoever takes the exit text may call restart() at once, and that
          // needs the flag true.
          idle->store(true);
          exits->offer(line.substr(5));
          // Ends the reading without the end callback, so linkLost cannot follow as a second text;
          // "EXIT код 0" offers "код 0".
          return false;
        }
        return true;
      },
      [exits] { exits->offer(linkLost); });

  auto once = std::make_shared<std::once_flag>();
  return StopFn([link, idle, once] {
    std::call_once(*once, [&] {
      idle->store(false);
      (void)link->writeLine("STOP", stopWriteLimit);
      // An EXIT arriving during the pause is still delivered; otherwise the close aborts the read
      // and linkLost is offered.
      std::this_thread::sleep_for(stopPause);
      link->close();
    });
  });
}

}  // namespace

Result<StopFn> HelperSession::start(const HelperOptions& opts, const std::string& corePath,
                                    const std::string& configPath, LineFn onLine, ExitQueue exits) {
  std::shared_ptr<LineLink> link = TRY(meetHelper(opts, corePath, configPath));
  // A fresh flag per helper, so a stop left from an earlier helper cannot clear this one's.
  auto idle = std::make_shared<std::atomic<bool>>(false);
  {
    MutexLock lock(mu_);
    link_ = link;
    idle_ = idle;
  }
  return follow(link, idle, std::move(onLine), std::move(exits));
}

Result<StopFn> HelperSession::restart(LineFn onLine, ExitQueue exits) {
  std::shared_ptr<LineLink> link;
  std::shared_ptr<std::atomic<bool>> idle;
  {
    MutexLock lock(mu_);
    link = link_;
    idle = idle_;
  }
  // The exchange lets only one of several concurrent restarts claim the waiting helper.
  if (!link || !idle->exchange(false)) return fail(linkLost);
  StopFn stop = follow(link, idle, std::move(onLine), std::move(exits));
  if (!link->writeLine("RUN", stopWriteLimit)) {
    link->close();
    return fail(linkLost);
  }
  return stop;
}

}  // namespace murn
