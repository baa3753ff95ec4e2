#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>

#include "os/crash_repair.h"
#include "util/thread_start.h"

extern char** environ;

namespace murn {
namespace {

// Prepared once, read by the fault handler only.
std::vector<std::string> words;
std::vector<char*> argv;
std::atomic<bool> started{false};
std::terminate_handler earlierTerminate = nullptr;

static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int faultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
// What each of them did before (the default action, or a sanitizer's report).
struct sigaction earlier[NSIG];

// Only async-signal-safe calls from here on.
void startRepair() {
  if (argv.empty() || started.exchange(true)) return;
  pid_t pid = ::_Fork();
  if (pid != 0) return;  // the parent goes on dying; a failed fork leaves nothing to do
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::setsid();  // outside the dying program's process group and terminal
  int nul = ::open("/dev/null", O_RDWR);
  if (nul >= 0) {
    ::dup2(nul, 0);
    ::dup2(nul, 1);
    ::dup2(nul, 2);
  }
  // No descriptor (sockets, pipes, locks) of the dying program stays open.
  ::close_range(3, ~0U, 0);
  ::execve(argv[0], argv.data(), environ);
  ::_exit(127);
}

extern "C" void onFault(int sig) {
  startRepair();
  // Die as the signal would have made us without this handler: by what was there before, once this
  // handler returns (the signal is blocked until then) or at once when the fault repeats.
  ::sigaction(sig, &earlier[sig], nullptr);
  ::raise(sig);
}

[[noreturn]] void onTerminate() {
  startRepair();
  if (earlierTerminate) earlierTerminate();  // prints what was thrown, then aborts
  std::abort();
}

// The calling thread's own signal stack, given back when the thread ends. A fault handler runs on
// the thread that faulted: after a stack overflow there is no room left on its stack, and without
// a stack of its own the system ends the process at once, the repair unstarted.
class AltStack {
 public:
  void install() {
    stack_t now{};
    // One is there already (a sanitizer gives every thread one): it serves the handler as well.
    if (mem_ || (::sigaltstack(nullptr, &now) == 0 && !(now.ss_flags & SS_DISABLE))) return;
    size_t size = std::max<size_t>(64 * 1024, SIGSTKSZ);
    void* mem = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return;
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = size;
    if (::sigaltstack(&ss, nullptr) != 0) {
      ::munmap(mem, size);
      return;
    }
    mem_ = mem;
    size_ = size;
  }
  ~AltStack() {
    if (!mem_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(mem_, size_);
  }

 private:
  void* mem_ = nullptr;
  size_t size_ = 0;
};

void guardThreadStack() {
  thread_local AltStack stack;
  stack.install();
}

}  // namespace

void onFatalErrorStart(const std::string& program, const std::vector<std::string>& args) {
  words.clear();
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  argv.clear();
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  guardThreadStack();
  setThreadStartHook(guardThreadStack);
  struct sigaction sa {};
  sa.sa_handler = onFault;
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : faultSignals) ::sigaction(sig, &sa, &earlier[sig]);
  earlierTerminate = std::set_terminate(onTerminate);
}

}  // namespace murn
