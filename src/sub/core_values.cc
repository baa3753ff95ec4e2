#include "sub/core_values.h"

#include <array>

namespace murn {
namespace {

bool isBase64UrlChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string_view utlsFingerprint(std::string_view fp) {
  if (fp.empty() || fp == "random" || fp == "randomized") return "chrome";
  return fp;
}

bool coreKnowsFingerprint(std::string_view fp) {
  static constexpr std::array<std::string_view, 10> known = {
      "chrome", "firefox", "edge", "safari", "360", "qq", "ios", "android", "random", "randomized"};
  for (std::string_view k : known) {
    if (fp == k) return true;
  }
  return false;
}

bool validRealityKey(std::string_view key) {
  // 32 bytes are 256 bits: 42 full characters of six bits and a 43rd carrying the last four.
  if (key.size() != 43) return false;
  for (char c : key) {
    if (!isBase64UrlChar(c)) return false;
  }
  return true;
}

bool validShortId(std::string_view sid) {
  if (sid.size() % 2 != 0 || sid.size() > 16) return false;
  for (char c : sid) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

bool coreKnowsFlow(std::string_view flow) {
  return flow.empty() || flow == "xtls-rprx-vision";
}

}  // namespace murn
