/*
 * Trims a line before taking the lock, then drops from the front, so the deque stays in arrival
 * order.
 */
#include "core/ring_log.h"

namespace murn {

void RingLog::add(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.empty()) return;
  MutexLock lock(mu_);
  lines_.push_back(std::move(line));
  while (lines_.size() > capacity) lines_.pop_front();
}

std::vector<std::string> RingLog::tail(size_t n) const {
  MutexLock lock(mu_);
  // Without the clamp, n above the size would step before begin().
  size_t count = std::min(n, lines_.size());
  return {lines_.end() - static_cast<std::ptrdiff_t>(count), lines_.end()};
}

}  // namespace murn
