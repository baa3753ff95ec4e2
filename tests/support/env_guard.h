// Sets environment variables for one test and puts the old values back when it goes. A variable
// that was empty before is removed afterwards.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "os/paths.h"

namespace murn::test {

class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second.empty()) {
        unsetEnv(it->first);
      } else {
        setEnv(it->first, it->second);
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    saved_.emplace_back(name, getEnv(name));
    setEnv(name, value);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace murn::test
