#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "os/process.h"
#include "os/sys_error.h"

extern char** environ;

namespace murn {

struct ChildProcess::Impl {
  int fd = -1;  // read end of the output pipe
  pid_t pid = -1;
  std::mutex mu;  // guards reaped, killed and code; kill() and the reaping take it
  bool reaped = false;
  bool killed = false;
  int code = 0;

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
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected(lastSysError());

  SpawnSetup setup(program, args);
  // dup2 clears close-on-exec on the copies: the child keeps exactly fds 0, 1 and 2.
  posix_spawn_file_actions_adddup2(&setup.actions, p[1], 1);
  posix_spawn_file_actions_adddup2(&setup.actions, p[1], 2);
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  // Descriptors this process inherited without close-on-exec stop here too.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, workDir.c_str());

  auto impl = std::make_shared<Impl>();
  int rc = ::posix_spawnp(&impl->pid, program.c_str(), &setup.actions, &setup.attr,
                          setup.argv.data(), environ);
  ::close(p[1]);
  if (rc != 0) {
    ::close(p[0]);
    return std::unexpected(sysError(rc));
  }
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
    std::lock_guard lock(impl_->mu);
    if (impl_->reaped) return impl_->code;
  }
  // Wait for the end without reaping, so that the id stays ours while kill() may still use it.
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno != EINTR) return std::unexpected(lastSysError());
  }
  std::lock_guard lock(impl_->mu);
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
  std::lock_guard lock(impl_->mu);
  if (impl_->reaped) return;
  if (::kill(impl_->pid, SIGKILL) == 0) impl_->killed = true;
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
    std::thread([pid] {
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
