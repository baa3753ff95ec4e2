// The lines of a child process's merged output, kept for the messages of a test. One thread reads
// a child to its end (drain); any thread may add a line of its own or copy them all; one lock,
// never held while reading.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os/process.h"

namespace murn::test {

class ChildLines {
 public:
  // Reads `child` until its output ends; a last line without its line end is kept too.
  void drain(const std::shared_ptr<ChildProcess>& child) {
    std::string pending;
    char buf[4096];
    while (size_t n = child->read(buf, sizeof buf)) {
      pending.append(buf, n);
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
        add(pending.substr(0, nl));
    }
    if (!pending.empty()) add(pending);
  }
  void add(std::string line) {
    std::lock_guard lock(mu_);
    all_.push_back(std::move(line));
  }
  std::vector<std::string> copy() const {
    std::lock_guard lock(mu_);
    return all_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> all_;
};

}  // namespace murn::test
