#include "sub/core_values.h"

#include <string_view>

#include "util/url_chars.h"

namespace murn {

std::string_view utlsFingerprint(std::string_view fp) {
  if (fp.empty() || fp == "random" || fp == "randomized") return "chrome";
  return fp;
}

bool coreKnowsFingerprint(std::string_view fp) {
  // By length first: this runs for every TLS server of a subscription.
  switch (fp.size()) {
    case 2:
      return fp == "qq";
    case 3:
      return fp == "360" || fp == "ios";
    case 4:
      return fp == "edge";
    case 6:
      return fp == "chrome" || fp == "safari" || fp == "random";
    case 7:
      return fp == "firefox" || fp == "android";
    case 10:
      return fp == "randomized";
    default:
      return false;
  }
}

bool validRealityKey(std::string_view key) {
  // 32 bytes are 256 bits: 42 full characters of six bits and a 43rd carrying the last four.
  if (key.size() != 43) return false;
  for (char c : key) {
    if (!isAsciiAlnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

bool validShortId(std::string_view sid) {
  if (sid.size() % 2 != 0 || sid.size() > 16) return false;
  for (char c : sid) {
    if (hexValue(c) < 0) return false;
  }
  return true;
}

bool coreKnowsFlow(std::string_view flow) {
  return flow.empty() || flow == "xtls-rprx-vision";
}

}  // namespace murn
