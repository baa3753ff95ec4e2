#include "core/core.h"

#include "core/output_log.h"

namespace murn {
namespace {

constexpr const char* readyMark = "sing-box started";
constexpr std::chrono::seconds staleExitLimit{5};

std::unexpected<Error> overtaken() {
  return std::unexpected(Error{.text = "подключение отменено", .kind = ErrorKind::overtaken});
}

}  // namespace

const char* coreStateText(CoreState s) {
  switch (s) {
    case CoreState::none:
      return "";
    case CoreState::starting:
      return "starting";
    case CoreState::on:
      return "on";
    case CoreState::error:
      return "error";
    case CoreState::off:
      return "off";
  }
  return "";
}

std::string startTimeoutText(std::chrono::milliseconds limit) {
  int64_t ms = limit.count() < 0 ? 0 : limit.count();
  int64_t whole = ms / 1000;
  std::string amount = std::to_string(whole);
  const char* word = "секунды";  // the form that follows a fraction
  if (int64_t part = ms % 1000; part != 0) {
    std::string digits = std::to_string(1000 + part).substr(1);  // three digits with leading zeros
    while (digits.back() == '0') digits.pop_back();
    amount += "," + digits;
  } else if (whole % 10 == 1 && whole % 100 != 11) {
    word = "секунду";
  } else if (whole % 10 >= 2 && whole % 10 <= 4 && (whole % 100 < 12 || whole % 100 > 14)) {
    word = "секунды";
  } else {
    word = "секунд";
  }
  return "ядро VPN не запустилось за " + amount + " " + word;
}

Core::~Core() {
  StopFn stop;
  {
    MutexLock lock(mu_);
    ++gen_;
    stop = std::move(stop_);
    stop_ = nullptr;
  }
  if (stop) stop();
  watchers_.wait();
}

Status Core::Start(const std::string& configPath, Mode mode, std::optional<Ticket> ticket) {
  std::string corePath = hooks_.findCore ? hooks_.findCore() : "";
  if (corePath.empty()) return fail("ядро VPN не установлено");
  std::optional<int64_t> gen = TRY(claimLaunch(mode, ticket));
  if (!gen) return {};

  Plan plan{mode, corePath, configPath};
  Result<std::optional<Run>> ran = run(*gen, plan, false, hooks_.startLimit);
  if (!ran) {
    setIf(*gen, CoreState::error, ran.error().text);
    return std::unexpected(ran.error());
  }
  if (!*ran) return {};
  Run& r = **ran;
  if (r.first == StartWait::Event::ready) return cameUp(*gen, plan, r.exits);
  if (r.first == StartWait::Event::exited) {
    std::string text = r.exits->take().value_or("");
    if (cleanupIf(*gen)) setIf(*gen, CoreState::error, "ядро VPN остановилось: " + text + hint());
    return fail("ядро VPN остановилось: " + text);
  }
  std::string late = startTimeoutText(hooks_.startLimit);
  if (cleanupIf(*gen)) setIf(*gen, CoreState::error, late);
  awaitExit(r.exits);
  return fail(late);
}

Result<std::optional<Core::Run>> Core::run(int64_t gen, const Plan& plan, bool again,
                                           std::chrono::milliseconds limit) {
  // The exit queue wakes the wait through its waker, set before the launcher can offer to it.
  auto wait = std::make_shared<StartWait>();
  auto exits = std::make_shared<Slot<std::string>>();
  exits->setWaker([wait] { wait->exited(); });
  LineFn onLine = [this, wait](const std::string& line) {
    log.add(line);
    if (line.find(readyMark) != std::string::npos) wait->ready();
  };
  bool current = TRY(launch(gen, plan, again, std::move(onLine), exits));
  if (!current) return std::nullopt;
  // The limit counts from here: a launcher that took long (an elevation prompt) does not use it up.
  return Run{exits, wait->waitUntil(Clock::now() + limit)};
}

Result<std::optional<int64_t>> Core::claimLaunch(Mode mode, std::optional<Ticket> ticket) {
  // A connect that failed in its preparation leaves "error" while an earlier core may still run
  // with its stop function stored; end that launch before a new one takes its place.
  bool stale = false;
  {
    MutexLock lock(mu_);
    if (!claimHolds(ticket)) return overtaken();
    if (state_ == CoreState::on || state_ == CoreState::starting) return std::nullopt;
    if (state_ == CoreState::error) {
      stale = true;
      ++gen_;
    }
  }
  if (stale) {
    // The earlier core holds resources the new one needs (its port, its TUN interface): let it
    // end before going on. Its watcher finishes once its exit has been reported.
    cleanup();
    (void)watchers_.waitFor(staleExitLimit);
  }

  int64_t gen;
  {
    MutexLock lock(mu_);
    if (!claimHolds(ticket)) return overtaken();
    if (state_ == CoreState::on || state_ == CoreState::starting) return std::nullopt;
    gen = ++gen_;
    mode_ = mode;
    state_ = CoreState::starting;
    errText_.clear();
    restarts_ = 0;
    restartTimes_.clear();
  }
  if (hooks_.notify) hooks_.notify();
  return gen;
}

Result<bool> Core::launch(int64_t gen, const Plan& plan, bool again, LineFn onLine,
                          ExitQueue exits) {
  bool viaHelper = plan.mode == Mode::tun && !(hooks_.isAdmin && hooks_.isAdmin());
  const Launcher& first = viaHelper                                         ? hooks_.startViaHelper
                          : plan.mode == Mode::tun && hooks_.startDirectTun ? hooks_.startDirectTun
                                                                            : hooks_.startDirect;
  const Launcher& launcher = again && viaHelper ? hooks_.restartViaHelper : first;
  StopFn stop = TRY(launcher ? launcher(plan.corePath, plan.configPath, std::move(onLine), exits)
                             : fail("ядро VPN не удалось запустить"));
  {
    MutexLock lock(mu_);
    if (gen_ == gen) {
      stop_ = stop;
      return true;
    }
  }
  // A Stop came in while the launcher was working: this launch ends at once.
  stop();
  awaitExit(exits);
  return false;
}

Status Core::cameUp(int64_t gen, const Plan& plan, ExitQueue exits) {
  Mode mode = plan.mode;
  // A Stop that overtook this launch has switched the proxy back already, or will once this
  // switch-on is done; in neither case does the proxy stay on.
  if (mode == Mode::proxy && !proxyOnIfCurrent(gen)) {
    awaitExit(exits);
    return {};
  }
  if (!setIf(gen, CoreState::on, "")) {
    // A Stop came in between and has already ended the launch; its switch-off followed this
    // switch-on, and one more changes nothing.
    if (mode == Mode::proxy && hooks_.systemProxy) {
      MutexLock switching(switchMu_);
      (void)hooks_.systemProxy(false);
    }
    awaitExit(exits);
    return {};
  }
  if (Status watching = watchers_.spawn([this, gen, plan, exits] { watch(gen, plan, exits); });
      !watching) {
    // Nobody could notice the core's end: give the launch up rather than show "on" for a
    // connection that may break unseen.
    if (cleanupIf(gen)) setIf(gen, CoreState::error, watching.error().text);
    awaitExit(exits);
    return std::unexpected(watching.error());
  }
  return {};
}

void Core::watch(int64_t gen, const Plan& plan, ExitQueue exits) {
  for (;;) {
    std::optional<std::string> text = exits->take();
    if (!text) return;
    std::optional<ExitQueue> next = restart(gen, plan, *text);
    if (!next) return;
    exits = *next;
  }
}

std::optional<ExitQueue> Core::restart(int64_t gen, const Plan& plan, std::string text) {
  // The proxy stays pointed at the port while the restart may still make it in time; the limit
  // over, the user's values go back with the cleanup of the broken connection.
  std::chrono::milliseconds limit =
      plan.mode == Mode::proxy ? hooks_.restartLimit : hooks_.startLimit;
  for (;;) {
    std::optional<int> n = takeRestart(gen);
    if (!n) {
      breakOff(gen, text);
      return std::nullopt;
    }
    log.add("ядро VPN остановилось: " + text + "; запускаем снова (" + std::to_string(*n) + " из " +
            std::to_string(coreRestarts) + ")");
    if (hooks_.notify) hooks_.notify();
    Result<std::optional<Run>> ran = run(gen, plan, true, limit);
    if (!ran) {
      breakOff(gen, ran.error().text);
      return std::nullopt;
    }
    if (!*ran) return std::nullopt;
    Run& r = **ran;
    if (r.first == StartWait::Event::exited) {
      text = r.exits->take().value_or("");
      continue;
    }
    if (r.first == StartWait::Event::ready) {
      log.add("ядро VPN снова работает");
      return r.exits;
    }
    breakOff(gen, text + "; " + startTimeoutText(limit));
    awaitExit(r.exits);
    return std::nullopt;
  }
}

std::optional<int> Core::takeRestart(int64_t gen) {
  MutexLock lock(mu_);
  if (gen != gen_) return std::nullopt;
  Clock::time_point now = Clock::now();
  while (!restartTimes_.empty() && now - restartTimes_.front() >= hooks_.restartWindow) {
    restartTimes_.pop_front();
  }
  if (restartTimes_.size() >= coreRestarts) return std::nullopt;
  restartTimes_.push_back(now);
  ++restarts_;
  return static_cast<int>(restartTimes_.size());
}

void Core::breakOff(int64_t gen, const std::string& text) {
  if (cleanupIf(gen)) setIf(gen, CoreState::error, "соединение прервалось: " + text + hint());
}

void Core::awaitExit(ExitQueue exits) {
  // The launch has been stopped, so its exit is near: without a task of its own, wait here.
  if (!watchers_.spawn([exits] { (void)exits->take(); })) (void)exits->take();
}

std::string Core::hint() const {
  return lastErrorLine(log.tail(8));
}

Core::Ticket Core::ticket() const {
  MutexLock lock(mu_);
  return voided_;
}

bool Core::claimHolds(std::optional<Ticket> ticket) const {
  return !closed_ && (!ticket || *ticket == voided_);
}

void Core::Stop(StopScope scope) {
  {
    MutexLock lock(mu_);
    state_ = CoreState::off;
    ++gen_;
    if (scope != StopScope::launch) ++voided_;
    if (scope == StopScope::forGood) closed_ = true;
  }
  cleanup();
  set(CoreState::off, "");
}

void Core::failBeforeLaunch(const std::string& text, std::optional<Ticket> ticket) {
  {
    MutexLock lock(mu_);
    if (!claimHolds(ticket)) return;
    state_ = CoreState::error;
    errText_ = text;
  }
  if (hooks_.notify) hooks_.notify();
}

void Core::set(CoreState state, const std::string& errText) {
  {
    MutexLock lock(mu_);
    state_ = state;
    errText_ = errText;
    if (state == CoreState::on) since_ = Clock::now();
  }
  if (hooks_.notify) hooks_.notify();
}

bool Core::setIf(int64_t gen, CoreState state, const std::string& errText) {
  {
    MutexLock lock(mu_);
    if (gen != gen_) return false;
    state_ = state;
    errText_ = errText;
    if (state == CoreState::on) since_ = Clock::now();
  }
  if (hooks_.notify) hooks_.notify();
  return true;
}

bool Core::cleanupIf(int64_t gen) {
  {
    MutexLock lock(mu_);
    if (gen != gen_) return false;
  }
  cleanup();
  return true;
}

void Core::cleanup() {
  StopFn stop;
  std::optional<Mode> mode;
  {
    MutexLock lock(mu_);
    stop = std::move(stop_);
    stop_ = nullptr;
    mode = mode_;
  }
  if (mode == Mode::proxy && hooks_.systemProxy) {
    MutexLock switching(switchMu_);
    (void)hooks_.systemProxy(false);
  }
  if (stop) stop();
}

bool Core::proxyOnIfCurrent(int64_t gen) {
  Status switched;
  {
    MutexLock switching(switchMu_);
    {
      MutexLock lock(mu_);
      if (gen != gen_) return false;
    }
    if (hooks_.systemProxy) switched = hooks_.systemProxy(true);
  }
  if (!switched) log.add("не удалось включить системный прокси: " + switched.error().text);
  return true;
}

Core::Snapshot Core::snapshot() const {
  MutexLock lock(mu_);
  return {state_, errText_, since_, mode_, gen_, restarts_};
}

}  // namespace murn
