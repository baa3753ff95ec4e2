// The supervisor of the one core process: connection state, error text, the moment the connection
// came up, the mode of the latest launch, the stop function of the current launch, the launch
// generation and the log. Every delayed write names the generation it belongs to and is dropped
// once a Stop or a newer launch has moved on.
//
// Locking: mu_ guards every field but log and watchers_, which have their own locks. mu_ is held
// only to read or write fields: never while calling a stop function, the system-proxy switch or
// the notifier, and never together with the log's lock. switchMu_ is held around every call of
// the system-proxy switch (and the generation check that decides a switch-on, taking mu_ inside
// it), so a Stop's switch-off always comes after a launch's switch-on that it overtakes, and
// none comes after it. The one nesting is therefore switchMu_, then mu_ (or the system proxy's
// own lock, inside the switch); nothing else is taken under switchMu_. Any thread may call any
// public method, with none of these locks held.
//
// Sign-out and the program's end reach further than a disconnect: a connect takes a ticket when
// it begins, and a Stop with the scope `pending` or `forGood` voids every ticket taken before it.
// A voided connect starts no core and writes no state.
//
// Watchers: every launch that came up, and every launch given up on while its process may still
// print, has a task in watchers_ that waits for its exit report. The destructor waits for all of
// them; a new launch after an "error" waits for them at most 5 s.
//
// Restarts: a core that ends while the connection is on is started again at once, on its
// watcher's task, with the same configuration and the same launcher (through the helper, the
// helper that is elevated already, never a new elevation), at most coreRestarts times within
// restartWindow; each restart is logged with the core's exit text and counted in the snapshot.
// The state stays "on" meanwhile, and in mode "proxy" so does the system proxy, for at most
// restartLimit: a restart that has not come up by then, a launcher that fails, or a core that
// ends once more with no restart left break the connection as before ("соединение прервалось:
// ..."), with the proxy switched back. A restart belongs to the generation of its launch, so a
// Stop that comes during one wins: the core it started is stopped at once and nothing is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "core/launcher.h"
#include "core/ring_log.h"
#include "core/start_wait.h"
#include "mode.h"
#include "util/mutex.h"
#include "util/result.h"
#include "util/task_group.h"

namespace murn {

// What the supervisor needs from the rest of the program, wired by App (tests pass their own).
struct CoreHooks {
  std::function<void()> notify;                // wakes the page's event streams
  std::function<Status(bool on)> systemProxy;  // system proxy to 127.0.0.1:2080 (on) or back (off)
  std::function<std::string()> findCore;       // the core executable's path, "" when missing
  std::function<bool()> isAdmin;               // the program runs with administrator rights
  Launcher startDirect;                        // runs the core as a child of this process
  // Mode "tun" in an elevated program: the core as a child of this process, stopped so that it
  // takes its routes back (launchCoreGently). Empty: startDirect.
  Launcher startDirectTun;
  Launcher startViaHelper;  // runs the core through the elevated helper
  // Starts the core again through the helper of the launch whose core has just ended, without a
  // new elevation (the paths it gets are those of that launch); fails when that helper is gone.
  Launcher restartViaHelper;
  std::chrono::milliseconds startLimit{25000};  // how long a launch may take to report "started"
  // How long a restart in mode "proxy" may take before the user's proxy values are given back
  // and the connection counts as broken (mode "tun" has startLimit).
  std::chrono::milliseconds restartLimit{2000};
  // The sliding window in which at most coreRestarts restarts are made.
  std::chrono::milliseconds restartWindow{std::chrono::minutes(5)};
};

// At most this many restarts of a core that ended while on, within CoreHooks::restartWindow.
inline constexpr int coreRestarts = 3;

// The connection state; `none` before the first connect or Stop.
enum class CoreState { none, starting, on, error, off };

// "", "starting", "on", "error" or "off": the text of the state object.
const char* coreStateText(CoreState s);

// The error text of a launch that did not report "started" within `limit`: "ядро VPN не
// запустилось за 25 секунд" for the usual limit; whole seconds take the matching Russian word form,
// other limits are written with a decimal comma ("за 0,6 секунды").
std::string startTimeoutText(std::chrono::milliseconds limit);

class Core {
 public:
  using Clock = std::chrono::steady_clock;

  struct Snapshot {
    CoreState state = CoreState::none;
    std::string errText;
    Clock::time_point since;
    std::optional<Mode> mode;  // of the latest launch; none before the first
    // The launch generation: it moves on with every launch and every Stop, so work begun for one
    // launch can tell whether that launch is still the current one.
    int64_t launch = 0;
    // Restarts of the core since the current connection's launch began (see Restarts above).
    int restarts = 0;
  };

  explicit Core(CoreHooks hooks) : hooks_(std::move(hooks)) {}
  // Stops the current launch and waits until every launch has reported its exit, so that no
  // output line of any launch arrives after the supervisor is gone.
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // A connect's claim on the next launch, taken when the connect begins.
  using Ticket = int64_t;

  // How far a Stop reaches.
  enum class StopScope {
    launch,   // the current launch only (disconnect): a connect running now may still start
    pending,  // also every connect whose ticket is older (sign-out)
    forGood,  // also every later Start: nothing starts again (the program ends)
  };

  Ticket ticket() const EXCLUDES(mu_);

  // Starts the core for `configPath` in `mode` and returns when the launch has
  // come up, failed or timed out. Does nothing and succeeds while "starting" or "on". Called only
  // by the connect sequence, which never runs twice at once. Blocks for the launcher (including an
  // elevation prompt) and then at most startLimit, in one wait for the first of the ready line,
  // the launch's end and the deadline. A time-out returns startTimeoutText(startLimit), the text
  // the state shows. With a voided `ticket`, or after a Stop for good, it starts nothing, changes
  // nothing and returns an error of kind overtaken.
  [[nodiscard]] Status Start(const std::string& configPath, Mode mode,
                             std::optional<Ticket> ticket = std::nullopt) EXCLUDES(mu_, switchMu_);

  // Ends the current launch, if any, and sets "off"; `scope` says what else it ends. Safe at any
  // time. When it returns, the system proxy is switched back (after a proxy launch) and no launch
  // it overtook switches it on again.
  void Stop(StopScope scope = StopScope::launch) EXCLUDES(mu_, switchMu_);

  // A connect that failed before it reached Start: "error" with `text`, then notifies; nothing
  // with a voided `ticket`. A launch still running from before stays until the next Start or Stop
  // ends it.
  void failBeforeLaunch(const std::string& text, std::optional<Ticket> ticket = std::nullopt)
      EXCLUDES(mu_);

  Snapshot snapshot() const EXCLUDES(mu_);

  RingLog log;

 private:
  // Start's steps, in order. claimLaunch: the generation of a new launch, with the state
  // "starting" and the notifier called, after ending a core that a failed connect left running;
  // none while a launch is starting or on; overtaken with a voided ticket.
  Result<std::optional<int64_t>> claimLaunch(Mode mode, std::optional<Ticket> ticket)
      EXCLUDES(mu_, switchMu_);

  // What a launch runs, kept for its restarts.
  struct Plan {
    Mode mode;
    std::string corePath, configPath;
  };
  // One run of the core within a launch: its exit queue and what came first.
  struct Run {
    ExitQueue exits;
    StartWait::Event first;
  };
  // Starts the core for `plan` (`again`: a restart) and waits up to `limit` for its ready line or
  // its end; none when a Stop overtook the launch meanwhile (its core is stopped again at once).
  // Fails with the launcher's error.
  Result<std::optional<Run>> run(int64_t gen, const Plan& plan, bool again,
                                 std::chrono::milliseconds limit) EXCLUDES(mu_);
  // Runs the launcher and stores its stop function; false when a Stop overtook the launch
  // meanwhile (its core is stopped again at once).
  Result<bool> launch(int64_t gen, const Plan& plan, bool again, LineFn onLine, ExitQueue exits)
      EXCLUDES(mu_);
  // The ready line came: the system proxy on (mode "proxy"), "on" and the watcher, all only while
  // `gen` is current.
  Status cameUp(int64_t gen, const Plan& plan, ExitQueue exits) EXCLUDES(mu_, switchMu_);

  // Unconditional state change; "on" sets `since`. Notifies after releasing the lock.
  void set(CoreState state, const std::string& errText) EXCLUDES(mu_);
  // The same change, made only while `gen` is still the current generation.
  bool setIf(int64_t gen, CoreState state, const std::string& errText) EXCLUDES(mu_);
  // Runs cleanup() only while `gen` is still the current generation.
  bool cleanupIf(int64_t gen) EXCLUDES(mu_, switchMu_);
  // Takes the stop function away and runs it; switches the system proxy back after a proxy launch.
  void cleanup() EXCLUDES(mu_, switchMu_);
  // Whether a connect holding `ticket` may still change the state.
  bool claimHolds(std::optional<Ticket> ticket) const REQUIRES(mu_);
  // Switches the system proxy on for launch `gen` if it is still current; false when not.
  bool proxyOnIfCurrent(int64_t gen) EXCLUDES(mu_, switchMu_);

  // Waits for the end of launch `gen` after it came up, restarts its core, and reports a
  // connection that broke.
  void watch(int64_t gen, const Plan& plan, ExitQueue exits) EXCLUDES(mu_, switchMu_);
  // After the core of launch `gen` ended with `text`: the exit queue of a restart that came up;
  // none when the connection broke (written) or a Stop overtook it.
  std::optional<ExitQueue> restart(int64_t gen, const Plan& plan, std::string text)
      EXCLUDES(mu_, switchMu_);
  // Counts one more restart of launch `gen` and returns how many lie in the window now; none when
  // the generation moved on or no restart is left.
  std::optional<int> takeRestart(int64_t gen) EXCLUDES(mu_);
  // "соединение прервалось: <text><hint>" after a cleanup, while `gen` is current.
  void breakOff(int64_t gen, const std::string& text) EXCLUDES(mu_, switchMu_);
  // For a launch that Start gave up on (timed out, or overtaken by a Stop) while its process may
  // still print: waits on a task of watchers_ for its exit.
  void awaitExit(ExitQueue exits);
  std::string hint() const;

  CoreHooks hooks_;
  mutable Mutex mu_ ACQUIRED_AFTER(switchMu_);
  CoreState state_ GUARDED_BY(mu_) = CoreState::none;
  std::string errText_ GUARDED_BY(mu_);
  Clock::time_point since_ GUARDED_BY(mu_){};
  std::optional<Mode> mode_ GUARDED_BY(mu_);
  StopFn stop_ GUARDED_BY(mu_);
  int64_t gen_ GUARDED_BY(mu_) = 0;
  // voiding Stops so far: a ticket is this count, void once it moved
  Ticket voided_ GUARDED_BY(mu_) = 0;
  bool closed_ GUARDED_BY(mu_) = false;  // a Stop for good came: no Start proceeds
  int restarts_ GUARDED_BY(mu_) = 0;     // of the current connection
  std::deque<Clock::time_point> restartTimes_ GUARDED_BY(mu_);  // within the window
  Mutex switchMu_;      // held around the system-proxy switch
  TaskGroup watchers_;  // watch and awaitExit tasks
};

}  // namespace murn
