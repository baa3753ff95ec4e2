// Builds small ZIP archives in memory for tests and benchmarks: stored or deflated entries, names
// as given (folders are entries whose name ends in '/').
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace murn::testing {

struct ZipItem {
  std::string name;
  std::string data;
  bool deflate = true;
};

// Appends the lowest `bytes` bytes of `v`, least significant first: putLE(out, 0x21, 2) adds 21
// 00. Higher bytes are dropped.
inline void putLE(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}

// Negative window bits give a bare deflate stream, without the zlib header and checksum, as ZIP
// entries require.
inline std::string rawDeflate(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound() is the worst case, so a single deflate() call with Z_FINISH has room to finish;
  // the string is cut to the real size afterwards.
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string makeZip(const std::vector<ZipItem>& items) {
  std::string body, central;
  for (const ZipItem& it : items) {
    // Empty data, as in folders, is stored, since even an empty deflate stream takes up bytes.
    bool deflated = it.deflate && !it.data.empty();
    std::string packed = deflated ? rawDeflate(it.data) : it.data;
    uint32_t crc =
        crc32(0, reinterpret_cast<const Bytef*>(it.data.data()), static_cast<uInt>(it.data.size()));
    // Taken before the local header is added. A stored 3-byte entry named "a" takes 30 + 1 + 3
    // bytes, so the next offset is 34.
    uint64_t offset = body.size();
    // The fields that the local header and the central record have in common, in the same order.
    auto common = [&](std::string& out) {
      putLE(out, 20, 2);                // version needed
      putLE(out, 0, 2);                 // flags
      putLE(out, deflated ? 8 : 0, 2);  // method
      putLE(out, 0, 2);                 // time
      // 0x21 is day 1, month 1, year 0 counted from 1980; a zero date would have no valid day or
      // month.
      putLE(out, 0x21, 2);              // date
      putLE(out, crc, 4);
      putLE(out, packed.size(), 4);
      putLE(out, it.data.size(), 4);
      putLE(out, it.name.size(), 2);
      putLE(out, 0, 2);  // extra length
    };
    putLE(body, 0x04034b50, 4);
    common(body);
    body += it.name;
    body += packed;

    putLE(central, 0x02014b50, 4);
    putLE(central, 20, 2);  // version made by
    common(central);
    putLE(central, 0, 2);  // comment length
    putLE(central, 0, 2);  // disk
    putLE(central, 0, 2);  // internal attributes
    putLE(central, 0, 4);  // external attributes
    putLE(central, offset, 4);
    central += it.name;
  }
  // The central directory follows the body directly, so body.size() is also its offset in the end
  // record.
  std::string out = body + central;
  putLE(out, 0x06054b50, 4);
  putLE(out, 0, 2);
  putLE(out, 0, 2);
  putLE(out, items.size(), 2);
  putLE(out, items.size(), 2);
  putLE(out, central.size(), 4);
  putLE(out, body.size(), 4);
  putLE(out, 0, 2);
  return out;
}

}  // namespace murn::testing
