// Test-only bcryptprimitives.dll for the Wine prefixes of the tests: Wine 8 has none, and the Go
// runtime of the real core loads ProcessPrng from it at start. Never part of the product.
#include <windows.h>

BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);  // RtlGenRandom, in advapi32

BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size) {
  while (size > 0) {
    ULONG piece = size > 0x10000000 ? 0x10000000 : (ULONG)size;
    if (!SystemFunction036(data, piece)) return FALSE;
    data += piece;
    size -= piece;
  }
  return TRUE;
}
