#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "os/process.h"
#include "os/sys_error.h"
#include "util/mutex.h"
#include "util/thread_start.h"

extern char** environ;

namespace murn {

struct ChildProcess::Impl {
  int fd = -1;  // read end of the output pipe
  pid_t pid = -1;
  Mutex mu;  // kill() and the reaping take it
  bool reaped GUARDED_BY(mu) = false;
  bool killed GUARDED_BY(mu) = false;
  int code GUARDED_BY(mu) = 0;

  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

bool holdsNul(const std::string& s) {
  return s.find('\0') != std::string::npos;
}

// Everything posix_spawn needs, released on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  std::vector<char*> argv;

  SpawnSetup(const std::string& program, const std::vector<std::string>& args) {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The child starts with no blocked signals and SIGPIPE at its default, whatever this process
    // has set for itself.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

Status checkTexts(const std::string& program, const std::vector<std::string>& args,
                  const std::string& workDir) {
  bool bad = program.empty() || holdsNul(program) || holdsNul(workDir);
  for (const std::string& a : args) bad = bad || holdsNul(a);
  if (bad) return std::unexpected(sysError(EINVAL));
  return {};
}

// Everything the child does between fork and exec, prepared beforehand: after fork only
// async-signal-safe calls are made, so nothing there allocates or takes a lock.
struct ChildSetup {
  std::vector<std::string> candidates;  // where to look for the program, in order
  std::vector<const char*> paths;       // their texts
  std::vector<char*> argv;
  int out = -1;     // write end of the output pipe: standard output and standard error
  int report = -1;  // write end of the close-on-exec pipe that carries a failure's errno
  const char* workDir = nullptr;
  pid_t parent = -1;
  int maxFd = 1024;
};

// The places execvp would try for `program`: the name itself when it holds a "/", else each
// folder of PATH (an empty entry is the current folder; without PATH "/bin:/usr/bin").
std::vector<std::string> candidatesFor(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t colon = list.find(':', start);
    std::string dir = list.substr(start, colon == std::string::npos ? colon : colon - start);
    out.push_back(dir.empty() ? program : dir + "/" + program);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

[[noreturn]] void failChild(int report, int err) {
  ssize_t ignored = ::write(report, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// Closes every descriptor from `from` on, except `keep`.
void closeFrom(int from, int keep, int maxFd) {
  auto closeRange = [maxFd](unsigned lo, unsigned hi) {
    if (lo > hi) return;
    if (::syscall(SYS_close_range, lo, hi, 0) == 0) return;
    for (unsigned fd = lo; fd <= hi && fd < unsigned(maxFd); ++fd) ::close(int(fd));
  };
  closeRange(unsigned(from), unsigned(keep) - 1);
  closeRange(unsigned(keep) + 1, ~0U);
}

// The child's side of start(): never returns.
[[noreturn]] void runChild(const ChildSetup& s) {
  int out = s.out;
  int report = s.report;
  // Keep both pipe ends clear of 0, 1 and 2 (a program started with a standard stream closed gets
  // its pipes there).
  if (report < 3) report = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
  if (report < 0) ::_exit(127);
  if (out < 3) out = ::fcntl(out, F_DUPFD, 3);
  if (out < 0) failChild(report, errno);

  // No blocked signals and SIGPIPE at its default, whatever this process has set for itself.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);

  // The child ends with the thread that forked it, which lives as long as this process: a core
  // never outlives the program, however the program ends. A program that ended before the signal
  // was set has already handed the child to another parent.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failChild(report, errno);
  if (::getppid() != s.parent) ::_exit(127);

  int nul = ::open("/dev/null", O_RDONLY);
  if (nul < 0) failChild(report, errno);
  if (nul != 0 && (::dup2(nul, 0) < 0 || ::close(nul) != 0)) failChild(report, errno);
  if (::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) failChild(report, errno);
  // The child keeps exactly 0, 1 and 2, and the report pipe until exec closes it.
  closeFrom(3, report, s.maxFd);
  if (s.workDir && ::chdir(s.workDir) != 0) failChild(report, errno);

  // As execvp does: a missing file moves on to the next folder, a refused one is remembered.
  int err = ENOENT;
  bool refused = false;
  for (const char* path : s.paths) {
    ::execve(path, s.argv.data(), environ);
    if (errno == EACCES) {
      refused = true;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      err = errno;
      break;
    }
  }
  if (refused && err == ENOENT) err = EACCES;
  failChild(report, err);
}

// The one thread that forks every ChildProcess. PR_SET_PDEATHSIG fires when the thread that
// forked the child ends, not the process, so the parent thread must live as long as the program:
// this one is started on first use and never ends. It only forks; the caller does the rest.
class Forker {
 public:
  static Result<Forker*> get() {
    static Forker* forker = nullptr;
    static int startError = 0;
    static std::once_flag once;
    std::call_once(once, [] {
      auto* f = new Forker;  // never deleted: the thread uses it until the process ends
      try {
        startThread([f] { f->loop(); }).detach();
        forker = f;
      } catch (const std::system_error& e) {
        startError = e.code().value() ? e.code().value() : EAGAIN;
        delete f;
      }
    });
    if (!forker) return std::unexpected(sysError(startError));
    return forker;
  }

  // Forks on the forker thread; the child runs `setup` and never comes back. Any thread.
  Result<pid_t> fork(const ChildSetup& setup) {
    MutexLock call(callMu_);
    MutexLock lock(mu_);
    job_ = &setup;
    done_ = false;
    cv_.notifyAll();
    while (!done_) cv_.wait(mu_);
    job_ = nullptr;
    if (pid_ < 0) return std::unexpected(sysError(err_));
    return pid_;
  }

 private:
  void loop() {
    // Signals are handled by the program's other threads, never here.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    MutexLock lock(mu_);
    while (true) {
      while (job_ == nullptr || done_) cv_.wait(mu_);
      pid_t pid = ::fork();
      if (pid == 0) runChild(*job_);
      pid_ = pid;
      err_ = pid < 0 ? errno : 0;
      done_ = true;
      cv_.notifyAll();
    }
  }

  Mutex callMu_;                      // one fork at a time
  Mutex mu_ ACQUIRED_AFTER(callMu_);  // guards the fields below
  CondVar cv_;
  const ChildSetup* job_ GUARDED_BY(mu_) = nullptr;
  bool done_ GUARDED_BY(mu_) = false;
  pid_t pid_ GUARDED_BY(mu_) = -1;
  int err_ GUARDED_BY(mu_) = 0;
};

int exitCodeOf(int status, bool killed) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    if (killed && WTERMSIG(status) == SIGKILL) return 1;
    return 128 + WTERMSIG(status);
  }
  return 1;
}

}  // namespace

Result<ChildProcess> ChildProcess::start(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::string& workDir) {
  TRY(checkTexts(program, args, workDir));
  Forker* forker = TRY(Forker::get());
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected(lastSysError());
  int r[2];
  if (::pipe2(r, O_CLOEXEC) != 0) {
    Error e = lastSysError();
    ::close(p[0]);
    ::close(p[1]);
    return std::unexpected(e);
  }

  ChildSetup setup;
  setup.candidates = candidatesFor(program);
  for (const std::string& c : setup.candidates) setup.paths.push_back(c.c_str());
  setup.argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) setup.argv.push_back(const_cast<char*>(a.c_str()));
  setup.argv.push_back(nullptr);
  setup.out = p[1];
  setup.report = r[1];
  if (!workDir.empty()) setup.workDir = workDir.c_str();
  setup.parent = ::getpid();
  if (long m = ::sysconf(_SC_OPEN_MAX); m > 0 && m < (1L << 20)) setup.maxFd = int(m);

  Result<pid_t> pid = forker->fork(setup);
  ::close(p[1]);
  ::close(r[1]);
  if (!pid) {
    ::close(p[0]);
    ::close(r[0]);
    return std::unexpected(pid.error());
  }
  // The report pipe closes at exec; before that, the child writes why it could not get there.
  int err = 0;
  ssize_t got;
  do {
    got = ::read(r[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  ::close(r[0]);
  if (got == sizeof err) {
    int status;
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(p[0]);
    return std::unexpected(sysError(err));
  }
  auto impl = std::make_shared<Impl>();
  impl->pid = *pid;
  impl->fd = p[0];
  return ChildProcess(std::move(impl));
}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

size_t ChildProcess::read(char* buf, size_t n) {
  if (!impl_ || n == 0) return 0;
  ssize_t got;
  do {
    got = ::read(impl_->fd, buf, n);
  } while (got < 0 && errno == EINTR);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

Result<int> ChildProcess::wait() {
  if (!impl_) return std::unexpected(sysError(ECHILD));
  {
    MutexLock lock(impl_->mu);
    if (impl_->reaped) return impl_->code;
  }
  // Wait for the end without reaping, so that the id stays ours while kill() may still use it.
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno != EINTR) return std::unexpected(lastSysError());
  }
  MutexLock lock(impl_->mu);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(impl_->pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(lastSysError());
  impl_->reaped = true;
  impl_->code = exitCodeOf(status, impl_->killed);
  return impl_->code;
}

void ChildProcess::kill() {
  if (!impl_) return;
  MutexLock lock(impl_->mu);
  if (impl_->reaped) return;
  if (::kill(impl_->pid, SIGKILL) == 0) impl_->killed = true;
}

void ChildProcess::terminate() {
  if (!impl_) return;
  MutexLock lock(impl_->mu);
  if (impl_->reaped) return;
  ::kill(impl_->pid, SIGTERM);
}

Status startDetached(const std::string& program, const std::vector<std::string>& args,
                     bool /*hidden*/, const std::string& workDir) {
  TRY(checkTexts(program, args, workDir));
  SpawnSetup setup(program, args);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, workDir.c_str());
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, setup.argv.data(),
                          environ);
  if (rc != 0) return std::unexpected(sysError(rc));
  try {
    startThread([pid] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the reaper: the ended child stays a zombie until this process ends.
  }
  return {};
}

}  // namespace murn
