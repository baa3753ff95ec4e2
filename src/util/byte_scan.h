// Looking through text sixteen bytes at a time, for readers of many short lines (a subscription's
// share links). SSE2, which every x86-64 processor has. Pure, any thread.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace murn {

// The marks of the bytes of `s` from `at`: `marks` turns a block of sixteen bytes into a mask with
// bit i for byte i; here bit i is byte at + i's, and only bytes inside `s` are marked. Never reads
// outside `s`: a short last block is read as the last sixteen bytes of `s` where it has that many.
template <typename Marks>
inline uint32_t marksAt(std::string_view s, size_t at, Marks marks) {
  size_t left = s.size() - at;
  if (left >= 16) return marks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at)));
  if (s.size() >= 16) {
    const char* last = s.data() + s.size() - 16;
    return marks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last))) >> (16 - left);
  }
  alignas(16) char tail[16] = {};
  std::memcpy(tail, s.data() + at, left);
  return marks(_mm_load_si128(reinterpret_cast<const __m128i*>(tail))) & ((1u << left) - 1);
}

// The marks of the sixteen bytes at `at`, all of which can be read: `marks` turns them into a mask
// with bit i for byte i.
template <typename Marks>
inline uint32_t marksOf(const char* at, Marks marks) {
  return marks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

// Copies the sixteen bytes at `from` to `to` and answers their marks: `marks` turns them into a
// mask with bit i for byte i.
template <typename Marks>
inline uint32_t copyMarked(const char* from, char* to, Marks marks) {
  __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
  return marks(block);
}

// Each byte of `block` from `low` to `high` (ASCII bounds) as 0xff, every other as 0: one signed
// comparison once `low` is moved to -128, which leaves every byte from 0x80 outside.
inline __m128i bytesWithin(__m128i block, char low, char high) {
  __m128i moved = _mm_add_epi8(block, _mm_set1_epi8(static_cast<char>(0x80 - low)));
  return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + (high - low + 1))));
}

// The ASCII letters of `block` as 0xff, every other byte as 0. Setting bit 0x20 turns exactly the
// capital letters into small ones and no other byte into one.
inline __m128i asciiLetters(__m128i block) {
  return bytesWithin(_mm_or_si128(block, _mm_set1_epi8(0x20)), 'a', 'z');
}

// Bit i is set where byte i of `block` is one of `set`.
template <char... set>
inline uint32_t maskOf(__m128i block) {
  __m128i hit = _mm_setzero_si128();
  ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, _mm_set1_epi8(set)))), ...);
  return static_cast<uint32_t>(_mm_movemask_epi8(hit));
}

// Bit i is set where byte i of `block` is neither an ASCII letter or digit nor a byte of a
// multi-byte UTF-8 character (0x80 and above): the few bytes of a URL's parts worth a closer look.
inline uint32_t otherThanAlnum(__m128i block) {
  auto between = [](__m128i b, char low, char high) {  // low <= b <= high, for ASCII bounds
    return _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(b, _mm_set1_epi8(static_cast<char>(high + 1))));
  };
  // Setting bit 0x20 turns exactly the capital letters into small ones and no other byte into one.
  __m128i letter = between(_mm_or_si128(block, _mm_set1_epi8(0x20)), 'a', 'z');
  __m128i alnum = _mm_or_si128(letter, between(block, '0', '9'));
  // Bytes from 0x80 are negative as signed bytes, so the comparisons above leave them out.
  uint32_t fine = static_cast<uint32_t>(_mm_movemask_epi8(alnum) | _mm_movemask_epi8(block));
  return ~fine & 0xffffu;
}

// Bit i is set where byte i of `block` is neither a byte otherThanAlnum leaves unmarked nor one of
// '-', '.', '_' and `also`: in a link, the bytes that end or mark its parts (and any control byte).
template <char... also>
inline uint32_t otherThanNameBytesOr(__m128i block) {
  // '-', '.', '/' and the digits lie together; '/' is not one of the name bytes.
  __m128i dashToNine = _mm_andnot_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('/')),
                                        bytesWithin(block, '-', '9'));
  __m128i name = _mm_or_si128(asciiLetters(block), dashToNine);
  for (char c : {'_', also...}) name = _mm_or_si128(name, _mm_cmpeq_epi8(block, _mm_set1_epi8(c)));
  // Bytes from 0x80 carry their sign bit.
  uint32_t fine = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(name, block)));
  return ~fine & 0xffffu;
}

// otherThanNameBytesOr with no byte added.
inline uint32_t otherThanNameBytes(__m128i block) {
  return otherThanNameBytesOr<>(block);
}

// The marked bytes of a text in order, found sixteen at a time: `marks` as for marksAt.
template <auto marks>
class MarkCursor {
 public:
  // Starts at byte `from` of `s`.
  MarkCursor(std::string_view s, size_t from)
      : s_(s),
        lastWhole_(s.size() >= 16 ? s.size() - 16 : 0),
        at_(from),
        marked_(from < s.size() ? marksAt(s, from, marks) : 0) {}

  // The position of the next marked byte; s.size() when none is left.
  [[gnu::always_inline]] size_t next() {
    while (marked_ == 0) {
      at_ += 16;
      if (at_ > lastWhole_) [[unlikely]] {
        if (at_ >= s_.size()) return s_.size();
        marked_ = marksAt(s_, at_, marks);
      } else {
        marked_ = marks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + at_)));
      }
    }
    size_t i = at_ + static_cast<size_t>(std::countr_zero(marked_));
    marked_ &= marked_ - 1;
    return i;
  }

 private:
  std::string_view s_;
  size_t lastWhole_;  // the last start of a whole block of sixteen bytes in `s_` (0 in a shorter one)
  size_t at_;         // where the block of `marked_` starts
  uint32_t marked_;   // the block's marks not yet handed out
};

// Bit i is set where byte i of `block` is a control byte: one below 0x20, or 0x7f.
inline uint32_t controlBytes(__m128i block) {
  const __m128i below = _mm_set1_epi8(0x1f);
  // A byte is at most 0x1f exactly when the unsigned maximum of it and 0x1f is 0x1f.
  __m128i low = _mm_cmpeq_epi8(_mm_max_epu8(block, below), below);
  __m128i del = _mm_cmpeq_epi8(block, _mm_set1_epi8(0x7f));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(low, del)));
}

// Bit i is set where byte i of `block` is '%' or a control byte.
inline uint32_t percentOrControl(__m128i block) {
  return controlBytes(block) | maskOf<'%'>(block);
}

// Bit i is set where byte i of `block` is at most `high` (the control bytes, the space and the
// ASCII punctuation before `high`, for `high` from the space up) or is 0x7f or above (DEL and the
// bytes of multi-byte characters): one signed comparison of each byte plus one, which turns 0x7f
// and above into negative numbers and leaves the rest positive.
template <char high>
inline uint32_t upToOrFromDelete(__m128i block) {
  static_assert(high >= ' ' && high < '0');
  __m128i next = _mm_add_epi8(block, _mm_set1_epi8(1));
  __m128i marked = _mm_cmplt_epi8(next, _mm_set1_epi8(static_cast<char>(high + 2)));
  return static_cast<uint32_t>(_mm_movemask_epi8(marked));
}

}  // namespace murn
