// The values of a server's TLS, REALITY and flow settings that the core (sing-box 1.12) accepts at
// start. One refused value in any outbound ends the whole configuration, so the share-link parser
// turns such a link away as it would a link that does not parse, and the other servers still
// connect. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace murn {

// The uTLS fingerprint written for a link's "fp": an empty value and the two random choices become
// "chrome"; any other value passes unchanged (compared exactly, so "Random" stays as it is). The
// answer views `fp` or a literal.
std::string_view utlsFingerprint(std::string_view fp);

// The fingerprint (after utlsFingerprint) is one the core knows, compared exactly: "chrome",
// "firefox", "edge", "safari", "360", "qq", "ios", "android", "random" or "randomized".
bool coreKnowsFingerprint(std::string_view fp);

// A REALITY public key the core can decode: URL-safe base64 without padding of exactly 32 bytes,
// that is 43 characters of A-Z, a-z, 0-9, "-" and "_".
bool validRealityKey(std::string_view key);

// A REALITY short id the core takes: hexadecimal of even length and at most 16 digits; empty is
// allowed. A longer one makes the core panic.
bool validShortId(std::string_view sid);

// A VLESS flow the core takes: "" or "xtls-rprx-vision".
bool coreKnowsFlow(std::string_view flow);

}  // namespace murn
