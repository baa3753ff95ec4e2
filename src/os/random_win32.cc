/*
 * Fills the buffer through BCryptGenRandom, one bounded piece after another until no bytes remain.
 */
#include "os/win32_api.h"
// These headers need the types that <windows.h> declares.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "os/random.h"

namespace murn {

void randomBytes(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    // The length parameter is a 32-bit ULONG, so a size_t must be cut down first: 2.5 MiB goes as
    // 1 MiB, 1 MiB and 512 KiB.
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(n, 1u << 20));
    NTSTATUS st = BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st != 0) {
      std::fprintf(stderr, "fatal: the system random source failed: NTSTATUS 0x%08lx\n",
                   static_cast<unsigned long>(st));
      OutputDebugStringW(L"MURN: fatal: BCryptGenRandom failed");
      std::abort();
    }
    p += chunk;
    n -= chunk;
  }
}

}  // namespace murn
