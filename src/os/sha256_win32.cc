/*
 * Computes SHA-256 with BCrypt hash handles made from one shared algorithm provider. Each object
 * owns one handle, which update feeds and finish uses up and replaces with a new one. A moved-from
 * object has no Impl, so it can only be destroyed or assigned to.
 */
#include "os/win32_api.h"
// These headers need the types that <windows.h> declares.
#include <bcrypt.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "os/sha256.h"

namespace murn {

struct Sha256::Impl {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~Impl() {
    if (hash) BCryptDestroyHash(hash);
  }
};

namespace {
[[noreturn]] void broken(const char* what, NTSTATUS st) {
  std::fprintf(stderr, "SHA-256: %s failed (0x%08lx)\n", what, static_cast<unsigned long>(st));
  std::abort();
}

// The provider is opened once and kept for the life of the process.
BCRYPT_HASH_HANDLE newHash() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE a = nullptr;
    NTSTATUS s = BCryptOpenAlgorithmProvider(&a, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    // A negative NTSTATUS is a failure; zero and above are success.
    if (s < 0) broken("BCryptOpenAlgorithmProvider", s);
    return a;
  }();
  BCRYPT_HASH_HANDLE h = nullptr;
  // With no buffer given for the hash object, BCrypt allocates and frees that memory itself.
  NTSTATUS st = BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0);
  if (st < 0) broken("BCryptCreateHash", st);
  return h;
}
}  // namespace

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->hash = newHash();
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, size_t n) {
  auto* p = static_cast<const UCHAR*>(data);
  while (n > 0) {
    // BCryptHashData takes a 32-bit length, so 5 GiB goes in as 4294967295 bytes and then
    // 1073741825.
    ULONG piece = n > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(n);
    NTSTATUS st = BCryptHashData(impl_->hash, const_cast<UCHAR*>(p), piece, 0);
    if (st < 0) broken("BCryptHashData", st);
    p += piece;
    n -= piece;
  }
}

Sha256::Digest Sha256::finish() {
  Digest d{};
  NTSTATUS st = BCryptFinishHash(impl_->hash, d.data(), static_cast<ULONG>(d.size()), 0);
  if (st < 0) broken("BCryptFinishHash", st);
  // The handle was not created as reusable, so it cannot take data after BCryptFinishHash.
  BCryptDestroyHash(impl_->hash);
  impl_->hash = newHash();
  return d;
}

}  // namespace murn
