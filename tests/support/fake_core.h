// Running the stand-in core (tests/fixtures/fake_core) from tests: where it lies, configurations
// for it, and a launch whose lines and exit text the test can wait for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/launcher.h"

namespace murn::test {

// Full path of the stand-in core built beside the test program.
std::string fakeCore();

// A free TCP port on 127.0.0.1 (bound once and released, so only probably still free).
int freePort();

// A configuration the core accepts: a mixed inbound on 127.0.0.1:`port`, a selector "proxy" over
// "direct", and route final "proxy".
std::string mixedConfig(int port);

// Lines of one launch as they arrive, and its exit queue.
class LaunchLog {
 public:
  LineFn onLine();
  ExitQueue exits = std::make_shared<Slot<std::string>>();

  std::vector<std::string> lines() const;
  // Waits until a line containing `text` has arrived.
  bool waitFor(const std::string& text,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Waits for the exit text; "" on time-out. Also records the lines seen at that moment.
  std::string exitText(std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::vector<std::string> linesAtExit;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> lines_;
};

}  // namespace murn::test
