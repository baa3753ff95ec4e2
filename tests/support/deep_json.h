// JSON texts nested far deeper than the program reads, for the tests of what it does with them.
#pragma once

#include <cstddef>
#include <string>

namespace murn::test {

// `n` arrays inside one another: 2n bytes.
inline std::string deepArrays(size_t n) {
  return std::string(n, '[') + std::string(n, ']');
}

// `n` objects, each the member "a" of the one around it, the innermost {"a":1}.
inline std::string deepObjects(size_t n) {
  std::string out;
  out.reserve(n * 6);
  for (size_t i = 0; i < n; ++i) out += "{\"a\":";
  out += '1';
  out.append(n, '}');
  return out;
}

}  // namespace murn::test
