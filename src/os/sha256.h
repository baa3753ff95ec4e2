// SHA-256, fed piece by piece (OpenSSL EVP on Linux, BCrypt on Windows). One Sha256 belongs to one
// thread at a time; separate objects are independent. The platform's hash cannot fail once it is
// created; a failure to create it is a broken installation and stops the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/strings.h"

namespace murn {

class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(const void* data, size_t n);
  void update(std::string_view s) { update(s.data(), s.size()); }
  // The digest of everything fed so far; afterwards the object starts over, empty.
  Digest finish();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// 64 lowercase hexadecimal characters.
inline std::string digestHex(const Sha256::Digest& d) {
  return hexLower(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

inline std::string sha256Hex(std::string_view data) {
  Sha256 h;
  h.update(data);
  return digestHex(h.finish());
}

}  // namespace murn
