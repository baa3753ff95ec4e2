/*
 * Checks sha256Hex against known digests, and the piecewise Sha256 object against sha256Hex.
 */
#include "os/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace murn {
namespace {

TEST(Sha256, KnownDigests) {
  struct Case {
    const char* name;
    std::string in;
    const char* hex;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(sha256Hex(c.in), c.hex) << c.name;
}

TEST(Sha256, PiecesEqualTheWholeAndFinishStartsOver) {
  std::string data(300000, '\0');
  // i * 7 alone repeats every 256 bytes; adding i / 251 shifts the pattern along the data.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  Sha256 h;
  // 4093 is no multiple of SHA-256's 64-byte block, so most pieces end inside a block; the 74th
  // and last holds 1211 bytes.
  for (size_t off = 0; off < data.size(); off += 4093) h.update(data.substr(off, 4093));
  EXPECT_EQ(digestHex(h.finish()), sha256Hex(data));
  h.update("abc");
  EXPECT_EQ(digestHex(h.finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace murn
