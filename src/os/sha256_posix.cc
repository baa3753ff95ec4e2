/*
 * Computes SHA-256 through libcrypto functions looked up at run time. The first Sha256 makes
 * cryptoLib load the library and fill one table of function pointers, which the later calls share.
 * Each object owns one EVP context: the constructor starts it, update feeds it, and finish reads
 * the digest and starts it again. Any failure ends in broken, which aborts.
 */
#include <dlfcn.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "os/sha256.h"

namespace murn {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
  ~Impl();
};

namespace {

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "SHA-256: %s failed\n", what.c_str());
  std::abort();
}

// The part of libcrypto a digest needs.
struct CryptoLib {
  // decltype takes only the type from the OpenSSL header, so nothing here has to be linked against
  // libcrypto.
  decltype(&::EVP_MD_CTX_new) ctx_new;
  decltype(&::EVP_MD_CTX_free) ctx_free;
  decltype(&::EVP_sha256) sha256;
  decltype(&::EVP_DigestInit_ex) init;
  decltype(&::EVP_DigestUpdate) update;
  decltype(&::EVP_DigestFinal_ex) final;
};

// libcrypto is loaded when the first digest is made, which only the core's download needs, so an
// idle program does not carry it; never unloaded.
const CryptoLib& cryptoLib() {
  // A local static is set up once even when several threads arrive together.
  static const CryptoLib lib = [] {
    void* h = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!h) broken(std::string("loading libcrypto: ") + ::dlerror());
    CryptoLib c;
    auto find = [&](auto& fn, const char* name) {
      // The cast takes the type from the field, so the compiler cannot notice a name paired with
      // the wrong field.
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
      if (!fn) broken(std::string("finding ") + name);
    };
    find(c.ctx_new, "EVP_MD_CTX_new");
    find(c.ctx_free, "EVP_MD_CTX_free");
    find(c.sha256, "EVP_sha256");
    find(c.init, "EVP_DigestInit_ex");
    find(c.update, "EVP_DigestUpdate");
    find(c.final, "EVP_DigestFinal_ex");
    return c;
  }();
  return lib;
}

}  // namespace

Sha256::Impl::~Impl() {
  cryptoLib().ctx_free(ctx);
}

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  const CryptoLib& lib = cryptoLib();
  impl_->ctx = lib.ctx_new();
  if (!impl_->ctx || lib.init(impl_->ctx, lib.sha256(), nullptr) != 1) broken("EVP_DigestInit_ex");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, size_t n) {
  // An empty piece is skipped, so data may be null when n is 0.
  if (n > 0 && cryptoLib().update(impl_->ctx, data, n) != 1) broken("EVP_DigestUpdate");
}

Sha256::Digest Sha256::finish() {
  const CryptoLib& lib = cryptoLib();
  Digest d{};
  unsigned len = 0;
  if (lib.final(impl_->ctx, d.data(), &len) != 1 || len != d.size()) broken("EVP_DigestFinal_ex");
  // A finished context takes no more data until it is initialized again.
  if (lib.init(impl_->ctx, lib.sha256(), nullptr) != 1) broken("EVP_DigestInit_ex");
  return d;
}

}  // namespace murn
