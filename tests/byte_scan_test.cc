#include "util/byte_scan.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

namespace murn {
namespace {

bool hasControlByte(std::string_view s) {
  for (size_t at = 0; at < s.size(); at += 16) {
    if (marksAt(s, at, controlBytes) != 0) return true;
  }
  return false;
}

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

// Each of the 256 bytes at each place of a block among letters, through each byte class: marked
// exactly where the class holds it.
TEST(ByteScan, EachClassMarksExactlyItsBytes) {
  auto alnum = [](int c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  auto control = [](int c) { return c < 0x20 || c == 0x7f; };
  for (int c = 0; c < 256; ++c) {
    bool otherThanAlnumByte = !(c >= 0x80 || alnum(c));
    bool otherThanNameByte = otherThanAlnumByte && c != '-' && c != '.' && c != '_';
    bool percentOrControlByte = c == '%' || control(c);
    for (size_t at = 0; at < 16; ++at) {
      std::string block(16, 'q');
      block[at] = static_cast<char>(c);
      uint32_t bit = 1u << at;
      EXPECT_EQ(marksAt(block, 0, otherThanAlnum), otherThanAlnumByte ? bit : 0u) << c << " " << at;
      EXPECT_EQ(marksAt(block, 0, otherThanNameBytes), otherThanNameByte ? bit : 0u)
          << c << " " << at;
      EXPECT_EQ(marksAt(block, 0, otherThanNameBytesOr<'=', '~'>),
                otherThanNameByte && c != '=' && c != '~' ? bit : 0u)
          << c << " " << at;
      EXPECT_EQ(marksAt(block, 0, controlBytes), control(c) ? bit : 0u) << c << " " << at;
      EXPECT_EQ(marksAt(block, 0, percentOrControl), percentOrControlByte ? bit : 0u)
          << c << " " << at;
      EXPECT_EQ(marksAt(block, 0, upToOrFromDelete<'+'>), c <= '+' || c >= 0x7f ? bit : 0u)
          << c << " " << at;
      EXPECT_EQ(marksOf(block.data(), percentOrControl), marksAt(block, 0, percentOrControl))
          << c << " " << at;
    }
  }
}

// A copy of sixteen bytes answers their marks and writes those bytes alone.
TEST(ByteScan, CopyMarkedCopiesSixteenBytesAndMarksThem) {
  const std::string from =
      "ab%cd\x01"
      "ef%gh-ij.kl+mn";
  std::string to(24, '*');
  EXPECT_EQ(copyMarked(from.data(), to.data() + 2, percentOrControl), 1u << 2 | 1u << 5 | 1u << 8);
  EXPECT_EQ(to, "**" + from.substr(0, 16) + "******");
}

// From every start of texts of every length around the blocks, the cursor hands out exactly the
// marked bytes from there, in order, and then the text's length.
TEST(ByteScan, CursorHandsOutEveryMarkedByteInOrder) {
  for (size_t length = 0; length <= 70; ++length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text.push_back(i % 7 == 3 || i % 11 == 0 ? '&' : 'x');
    for (size_t from = 0; from <= length; ++from) {
      MarkCursor<maskOf<'&'>> cursor(text, from);
      for (size_t i = from; i < length; ++i) {
        if (text[i] == '&') {
          EXPECT_EQ(cursor.next(), i) << length << " from " << from;
        }
      }
      EXPECT_EQ(cursor.next(), length) << length << " from " << from;
      EXPECT_EQ(cursor.next(), length) << length << " from " << from;
    }
  }
}

}  // namespace
}  // namespace murn
