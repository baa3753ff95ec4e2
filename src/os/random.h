// The operating system's strong random source (BCryptGenRandom / getrandom). There is no other
// source: a failure stops the process with a fatal error. Any thread.
#pragma once

#include <cstddef>

namespace murn {

void randomBytes(void* out, size_t n);

}  // namespace murn
