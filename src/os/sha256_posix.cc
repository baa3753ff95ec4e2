#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "os/sha256.h"

namespace murn {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

namespace {
[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "SHA-256: %s failed\n", what);
  std::abort();
}
}  // namespace

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1)
    broken("EVP_DigestInit_ex");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, size_t n) {
  if (n > 0 && EVP_DigestUpdate(impl_->ctx, data, n) != 1) broken("EVP_DigestUpdate");
}

Sha256::Digest Sha256::finish() {
  Digest d{};
  unsigned len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, d.data(), &len) != 1 || len != d.size())
    broken("EVP_DigestFinal_ex");
  if (EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) broken("EVP_DigestInit_ex");
  return d;
}

}  // namespace murn
