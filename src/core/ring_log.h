// Bounded, thread-safe log of the newest 300 lines: the core's output and the program's notes about
// the connection. add() may be called from any task; tail() copies. Never calls out while holding
// its lock, so it may be used under another leaf lock (but nothing may be locked while holding it).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "util/mutex.h"

namespace murn {

class RingLog {
 public:
  static constexpr size_t capacity = 300;

  // Cuts trailing CR/LF in any mix; drops a line that is then empty; keeps the newest 300.
  void add(std::string line);

  // The newest min(n, size) lines, oldest first; empty when the log is empty.
  std::vector<std::string> tail(size_t n) const;

 private:
  mutable Mutex mu_;
  std::deque<std::string> lines_ GUARDED_BY(mu_);
};

}  // namespace murn
