/*
 * Gives a test a folder of its own under a random name, and supplies the random hexadecimal text
 * for it.
 */
#include "support/temp_dir.h"

#include <vector>

#include "os/files.h"
#include "os/paths.h"
#include "os/random.h"

namespace murn::test {

std::string randomHex(size_t bytes) {
  std::vector<unsigned char> b(bytes);
  randomBytes(b.data(), b.size());
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    // High half first: byte 0xAF becomes "af".
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// 8 random bytes give 16 digits, which keeps tests that run at once apart.
TempDir::TempDir() : path_(joinPath(tempDir(), "murn-test-" + randomHex(8))) {
  (void)makeDirs(path_);
}

TempDir::~TempDir() {
  (void)removeTree(path_);
}

std::string TempDir::file(const std::string& name) const {
  return joinPath(path_, name);
}

}  // namespace murn::test
