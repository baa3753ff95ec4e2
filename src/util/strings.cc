/*
 * Trims, compares, splits and cleans text bytewise, recognizing UTF-8 characters without decoding
 * them. Trimming uses one recognizer of white space at both ends: forward from the start, then
 * backward by trying each possible length. Cleaning drops control bytes, then trims, then cuts to
 * the limit. Trimmed and split results are views into the caller's text.
 */
#include "util/strings.h"

#include <algorithm>

namespace murn {
namespace {

// Length of the white-space character that starts at `s[i]`, 0 when there is none.
size_t spaceAt(std::string_view s, size_t i) {
  // Past the end this reads as 0, which matches no later byte of a sequence, so a truncated
  // character counts as no white space.
  auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned c = b(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80) {
    unsigned d = b(2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the white-space character that ends just before `end`, 0 when there is none.
size_t spaceBefore(std::string_view s, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    // The length must match exactly: before the end of " a", length 2 finds the space, but its 1
    // is not 2.
    if (spaceAt(s, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trimSpaceAtEnds(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t n = spaceAt(s, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t n = spaceBefore(s, end);
    if (n == 0 || end - n < begin) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

namespace {

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

std::string hexLower(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::vector<std::string_view> splitNonEmpty(std::string_view list, char sep) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    // Without a further separator, find gives npos and the minimum makes the rest the last part.
    size_t end = std::min(list.find(sep), list.size());
    if (end > 0) out.push_back(list.substr(0, end));
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return out;
}

std::string plainText(std::string_view s, size_t maxBytes) {
  std::string out;
  out.reserve(std::min(s.size(), maxBytes));
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    // Compared as unsigned, since a signed char from 0x80 up would be negative and dropped as a
    // control byte.
    if ((b < 0x20 && c != '\n' && c != '\t') || b == 0x7f) continue;
    out += c;
  }
  out = std::string(trimSpace(out));
  if (out.size() <= maxBytes) return out;
  // out[cut] is the first byte left out; while it continues a character, the cut moves back. "aé"
  // (61 C3 A9) with limit 2 becomes "a".
  size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  return out;
}

}  // namespace murn
