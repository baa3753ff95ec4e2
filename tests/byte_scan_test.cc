#include "util/byte_scan.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

namespace murn {
namespace {

// Every length around the sixteen-byte blocks, the marked byte at every place: the short last
// block, read from the end of the text or from a copy, marks exactly the bytes inside the text.
TEST(ByteScan, MarksEachByteAtItsPlaceInEveryBlock) {
  for (size_t length = 0; length <= 49; ++length) {
    std::string text(length, 'a');
    EXPECT_FALSE(hasControlByte(text)) << length;
    for (size_t at = 0; at < length; ++at) {
      for (char c : {'\0', '\x1f', '\x7f', '&'}) {
        std::string marked = text;
        marked[at] = c;
        bool control = c != '&';
        EXPECT_EQ(hasControlByte(marked), control) << length << " " << at << " " << int(c);
        uint32_t found = 0;
        size_t where = 0;
        for (size_t block = 0; block < length; block += 16) {
          uint32_t marks = marksAt(marked, block, maskOf<'&', '\x7f', '\x1f', '\0'>);
          if (marks != 0 && found == 0) where = block + size_t(std::countr_zero(marks));
          found |= marks;
        }
        EXPECT_EQ(std::popcount(found), 1) << length << " " << at;
        EXPECT_EQ(where, at) << length;
      }
    }
  }
}

// Bytes from 0x80 up are letters of UTF-8 text, not control bytes.
TEST(ByteScan, HighBytesAreNotControlBytes) {
  std::string text;
  for (int c = 0x20; c < 0x100; ++c) {
    if (c != 0x7f) text.push_back(static_cast<char>(c));
  }
  EXPECT_FALSE(hasControlByte(text));
}

// Each of the 256 bytes at each place of a block among letters: marked exactly when it is neither
// an ASCII letter or digit nor 0x80 or above.
TEST(ByteScan, MarksEveryByteOtherThanLettersDigitsAndHighBytes) {
  for (int c = 0; c < 256; ++c) {
    bool other = !(c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                   (c >= 'A' && c <= 'Z'));
    for (size_t at = 0; at < 16; ++at) {
      std::string block(16, 'q');
      block[at] = static_cast<char>(c);
      EXPECT_EQ(marksAt(block, 0, otherThanAlnum), other ? 1u << at : 0u) << c << " at " << at;
    }
  }
}

}  // namespace
}  // namespace murn
