// A small reader for ZIP archives held in memory: the central directory, stored (method 0) and
// deflated (method 8) entries, no encryption, no ZIP64, no multi-disk archives. Every offset and
// size read from the archive is checked against the buffer before use, and an entry never yields
// more bytes than its directory record declares (nor than the caller's cap), so a hostile archive
// can only produce an error. No state beyond the view; one object per thread.
// Error texts are short English descriptions ("zip: not a valid zip file").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace murn {

struct ZipEntry {
  std::string name;  // as stored, '/' or '\' separated
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  uint64_t localOffset = 0;
};

class ZipReader {
 public:
  // Reads the directory of `data`; the buffer must outlive the reader.
  [[nodiscard]] static Result<ZipReader> open(std::string_view data);

  // Entries in their stored order.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // The first entry whose base name (after the last '/' or '\') equals `name`, ignoring ASCII
  // letter case; nullptr when there is none.
  const ZipEntry* findBaseName(std::string_view name) const;

  // Whether the entry can be read at all: no encryption, a known method, a sane size, its local
  // header and data inside the buffer. extract() checks the same first.
  [[nodiscard]] Status check(const ZipEntry& entry, uint64_t maxSize = UINT64_MAX) const;

  // Decompresses the entry and hands its bytes to `sink` in pieces of at most 64 KiB; a sink error
  // stops the extraction and is returned. Fails when the entry's size exceeds `maxSize`, when the
  // data do not match the declared size or CRC-32, or on any damage.
  using Sink = std::function<Status(std::string_view piece)>;
  [[nodiscard]] Status extract(const ZipEntry& entry, const Sink& sink,
                               uint64_t maxSize = UINT64_MAX) const;

 private:
  explicit ZipReader(std::string_view data) : data_(data) {}
  std::string_view data_;
  std::vector<ZipEntry> entries_;
};

}  // namespace murn
