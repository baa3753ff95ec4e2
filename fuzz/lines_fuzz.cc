// The line pump the core's output (and, through the helper, its "LOG" lines) goes through, over
// arbitrary bytes handed over in pieces of varying size: every byte is read, the lines arrive
// without line feeds and `done` is closed. Also the colour stripper and the hint picker on them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/output_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t step = data[0] % 17 + 1;
  const uint8_t* p = data + 1;
  size_t left = size - 1;
  murn::ByteReader read = [&](char* buf, size_t n) -> size_t {
    size_t k = std::min({n, left, step});
    std::memcpy(buf, p, k);
    p += k;
    left -= k;
    return k;
  };
  std::vector<std::string> lines;
  murn::Slot<murn::Signal> done;
  murn::pipeLines(
      read,
      [&](const std::string& line) {
        if (line.find('\n') != std::string::npos) std::abort();
        lines.push_back(line);
      },
      done);
  if (left != 0 || !done.closed()) std::abort();
  for (const std::string& line : lines) (void)murn::stripANSI(line);
  (void)murn::lastErrorLine(lines);
  return 0;
}
