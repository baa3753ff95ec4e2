// Child processes. A started child has standard output and standard error on one pipe and standard
// input from the null device; on Windows it runs hidden (CREATE_NO_WINDOW). Children inherit only
// their own pipe ends (PROC_THREAD_ATTRIBUTE_HANDLE_LIST on Windows, O_CLOEXEC on POSIX), so a
// child started later never holds another child's pipe open. A started child ends when this program
// ends, however it ends, so a core never outlives the program: on Windows it joins a job that is
// closed with the program; on Linux it is forked by one thread that lives as long as the program
// and gets SIGKILL as its parent-death signal (PR_SET_PDEATHSIG).
// Any thread may call kill() at any time; read() belongs to one reader task and wait() to one
// waiter task.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace murn {

class ChildProcess {
 public:
  // Starts `program` with `args` (argument vector without the program itself) in `workDir`
  // ("" = the current folder). The environment is passed through. A program without a folder is
  // looked up on the search path. Texts holding a NUL character, and on Windows a program name
  // holding a double quote, cannot be passed and are refused.
  [[nodiscard]] static Result<ChildProcess> start(const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  const std::string& workDir = "");

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  // Closes handles; never kills or waits. On POSIX a child that nobody waited for stays a zombie
  // until this process ends, so the owner of a child calls wait() once.
  ~ChildProcess();

  // Reads up to n bytes of the merged output; returns 0 at the end of the stream or on error.
  size_t read(char* buf, size_t n);

  // Waits for the child to end and returns its exit code, or the text of the failed wait. Windows
  // codes of 0x80000000 and above arrive as negative numbers: read them as uint32_t. On POSIX
  // a child ended by a signal reports 128 + the signal's number, except one ended by kill(), which
  // reports 1 as TerminateProcess makes it on Windows. A second call returns the same code.
  [[nodiscard]] Result<int> wait();

  // Forced termination (TerminateProcess with code 1 / SIGKILL). Idempotent; safe after the end and
  // never aimed at a stranger: on Windows the process handle is kept until destruction, and on
  // POSIX wait() reaps the child only under the lock that kill() takes, so a reused process id is
  // never signalled.
  void kill();
  // Asks the child to end, so that it can undo what it set up (SIGTERM on POSIX). On Windows, where
  // a hidden program gets no such request, the same as kill(). Safe after the end like kill(); the
  // exit code is the child's own.
  void terminate();

  struct Impl;

 private:
  explicit ChildProcess(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// Starts a program and forgets it: no pipes, no handle kept, not waited for (browser, explorer.exe,
// cmd.exe), in `workDir` ("" = the current folder). The child's standard streams go to the null
// device. With `hidden` its window is hidden (SW_HIDE and CREATE_NO_WINDOW on Windows; no effect
// elsewhere). Unlike a ChildProcess it joins no job: it goes on after this program has ended. On
// POSIX a background thread reaps the child when it ends.
[[nodiscard]] Status startDetached(const std::string& program, const std::vector<std::string>& args,
                                   bool hidden = false, const std::string& workDir = "");

}  // namespace murn
