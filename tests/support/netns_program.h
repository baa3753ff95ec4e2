// The program (the build tree's murn) as a user runs it, inside a network namespace of a test:
// installed into a home folder of its own with the real core where it finds it (the data folder's
// core/1.12.25/sing-box), started without a browser and with a bare environment as the account
// `uid` (setpriv; 0 is root), and driven through its control server on 127.0.0.1:17862 by curl in
// the same namespace, as the same account. The namespace's ports are its own, so programs in
// different namespaces never meet. Its merged output is kept for messages. Linux only; needs
// root, curl, setpriv and env. The test's thread makes the calls; kill() and lines() may come from
// any thread. The destructor kills the program, waits for it and joins its reader.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/process.h"
#include "support/child_lines.h"
#include "support/netns.h"
#include "util/json_text.h"
#include "util/result.h"

namespace murn::test {

// The program's user: an account without a name and without rights.
inline constexpr int programUid = 61879;

struct ApiReply {
  int status = 0;  // 0 when curl got no answer
  std::string body;
};

class NetnsProgram {
 public:
  // Places the program and `core` into `home`, an existing folder that the account gets at
  // start(): app/murn, the data folder local/MURN with the core, config/, and bin/, the only
  // folder of the program's search path.
  [[nodiscard]] static Result<std::unique_ptr<NetnsProgram>> install(const Netns& ns,
                                                                     const std::string& home,
                                                                     const std::string& core,
                                                                     int uid = programUid);
  ~NetnsProgram();
  NetnsProgram(const NetnsProgram&) = delete;
  NetnsProgram& operator=(const NetnsProgram&) = delete;

  const std::string& exe() const { return exe_; }
  // Where a test puts the stand-ins of tools the program starts by name.
  const std::string& binDir() const { return bin_; }

  // Makes everything under `home` the account's, starts the program and waits up to 20 s until it
  // has written its token and answers "/ping"; the error then carries the program's output.
  Status start();
  // Adds NAME=value to the environment that start() gives the program.
  void setEnv(const std::string& name, const std::string& value) {
    extraEnv_.push_back(name + "=" + value);
  }
  // SIGKILL to the program.
  void kill();
  // One request to the control server with the program's token (curl, at most 90 s).
  ApiReply api(const std::string& method, const std::string& path, const std::string& body = "");
  // "/api/state", an empty object when it did not answer.
  OJson state();
  // Waits up to `limit` for state `want` (stops early at "error"); the last state seen.
  OJson waitForState(const std::string& want, std::chrono::milliseconds limit);
  std::vector<std::string> lines() const { return lines_.copy(); }

 private:
  NetnsProgram() = default;
  std::vector<std::string> asUser(std::vector<std::string> args) const;

  const Netns* ns_ = nullptr;
  int uid_ = programUid;
  std::string ip_, curl_, setpriv_, env_;
  std::string home_, exe_, bin_, data_;
  std::string token_;
  std::vector<std::string> extraEnv_;  // setEnv()
  std::mutex mu_;                      // guards child_ against kill() from another thread
  std::shared_ptr<ChildProcess> child_;
  std::thread reader_;
  ChildLines lines_;
};

}  // namespace murn::test
