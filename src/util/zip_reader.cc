#include "util/zip_reader.h"

#include <zlib.h>

#include <memory>

#include "util/strings.h"

namespace murn {

namespace {

constexpr uint32_t endSig = 0x06054b50;
constexpr uint32_t centralSig = 0x02014b50;
constexpr uint32_t localSig = 0x04034b50;
constexpr size_t endSize = 22;
constexpr size_t centralSize = 46;
constexpr size_t localSize = 30;
constexpr size_t pieceSize = 64 * 1024;

// Little-endian fields at checked positions.
struct Cursor {
  std::string_view d;
  bool has(uint64_t off, uint64_t n) const { return off <= d.size() && n <= d.size() - off; }
  uint16_t u16(size_t off) const {
    return static_cast<uint16_t>(static_cast<uint8_t>(d[off]) | static_cast<uint8_t>(d[off + 1])
                                                                    << 8);
  }
  uint32_t u32(size_t off) const {
    return static_cast<uint32_t>(u16(off)) | static_cast<uint32_t>(u16(off + 2)) << 16;
  }
};

std::unexpected<Error> notZip() {
  return fail("zip: not a valid zip file");
}

}  // namespace

Result<ZipReader> ZipReader::open(std::string_view data) {
  Cursor c{data};
  if (data.size() < endSize) return notZip();
  // The end record sits in the last 22 + 65535 (comment) bytes; take the last one whose comment
  // length fits exactly, searching backwards.
  size_t lowest = data.size() > endSize + 0xffff ? data.size() - endSize - 0xffff : 0;
  size_t end = SIZE_MAX;
  for (size_t pos = data.size() - endSize + 1; pos-- > lowest;) {
    if (c.u32(pos) == endSig && pos + endSize + c.u16(pos + 20) == data.size()) {
      end = pos;
      break;
    }
  }
  if (end == SIZE_MAX) return notZip();

  uint16_t disk = c.u16(end + 4), cdDisk = c.u16(end + 6);
  uint16_t countHere = c.u16(end + 8), count = c.u16(end + 10);
  uint32_t cdSize = c.u32(end + 12), cdOffset = c.u32(end + 16);
  if (count == 0xffff || cdSize == 0xffffffff || cdOffset == 0xffffffff)
    return fail("zip: ZIP64 archives are not supported");
  if (disk != 0 || cdDisk != 0 || countHere != count)
    return fail("zip: multi-disk archives are not supported");
  if (!c.has(cdOffset, cdSize) || uint64_t{cdOffset} + cdSize > end) return notZip();

  ZipReader r(data);
  r.entries_.reserve(count);
  size_t pos = cdOffset;
  const size_t cdEnd = size_t{cdOffset} + cdSize;
  for (unsigned i = 0; i < count; ++i) {
    if (pos > cdEnd || cdEnd - pos < centralSize || c.u32(pos) != centralSig) return notZip();
    ZipEntry e;
    e.flags = c.u16(pos + 8);
    e.method = c.u16(pos + 10);
    e.crc = c.u32(pos + 16);
    e.compressedSize = c.u32(pos + 20);
    e.size = c.u32(pos + 24);
    size_t nameLen = c.u16(pos + 28), extraLen = c.u16(pos + 30), commentLen = c.u16(pos + 32);
    e.localOffset = c.u32(pos + 42);
    size_t recordLen = centralSize + nameLen + extraLen + commentLen;
    if (cdEnd - pos < recordLen) return notZip();
    e.name.assign(data.substr(pos + centralSize, nameLen));
    if (e.compressedSize == 0xffffffff || e.size == 0xffffffff || e.localOffset == 0xffffffff)
      return fail("zip: ZIP64 archives are not supported");
    r.entries_.push_back(std::move(e));
    pos += recordLen;
  }
  return r;
}

const ZipEntry* ZipReader::findBaseName(std::string_view name) const {
  for (const ZipEntry& e : entries_) {
    std::string_view base = e.name;
    size_t cut = base.find_last_of("/\\");
    if (cut != std::string_view::npos) base.remove_prefix(cut + 1);
    if (equalsNoCase(base, name)) return &e;
  }
  return nullptr;
}

// The entry's compressed bytes, once its header and bounds check out.
static Result<std::string_view> entryData(std::string_view data, const ZipEntry& e,
                                          uint64_t maxSize) {
  Cursor c{data};
  if (e.flags & 1) return fail("zip: encrypted entries are not supported");
  if (e.method != 0 && e.method != 8) return fail("zip: unsupported compression method");
  if (e.method == 0 && e.compressedSize != e.size) return fail("zip: stored entry with two sizes");
  if (e.size > maxSize) return fail("zip: entry too large");
  if (!c.has(e.localOffset, localSize) || c.u32(e.localOffset) != localSig)
    return fail("zip: not a valid zip file");
  uint64_t start =
      e.localOffset + localSize + c.u16(e.localOffset + 26) + c.u16(e.localOffset + 28);
  if (!c.has(start, e.compressedSize)) return fail("zip: not a valid zip file");
  return data.substr(start, e.compressedSize);
}

Status ZipReader::check(const ZipEntry& e, uint64_t maxSize) const {
  TRY(entryData(data_, e, maxSize));
  return {};
}

Status ZipReader::extract(const ZipEntry& e, const Sink& sink, uint64_t maxSize) const {
  std::string_view in = TRY(entryData(data_, e, maxSize));

  uLong crc = crc32(0, nullptr, 0);
  uint64_t written = 0;
  auto emit = [&](std::string_view piece) -> Status {
    if (piece.size() > e.size - written) return fail("zip: entry larger than declared");
    written += piece.size();
    crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
    return sink(piece);
  };

  if (e.method == 0) {
    for (size_t off = 0; off < in.size(); off += pieceSize) TRY(emit(in.substr(off, pieceSize)));
  } else {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail("zip: inflate cannot start");
    std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&z, [](z_stream* p) { inflateEnd(p); });
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());  // at most 4 GiB - 1 (a 32-bit field)
    auto out = std::make_unique<char[]>(pieceSize);
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(out.get());
      z.avail_out = pieceSize;
      int rc = inflate(&z, Z_NO_FLUSH);
      size_t got = pieceSize - z.avail_out;
      if (got > 0) TRY(emit(std::string_view(out.get(), got)));
      if (rc == Z_STREAM_END) break;
      if (rc == Z_BUF_ERROR && z.avail_in == 0) return fail("zip: unexpected end of data");
      if (rc != Z_OK) return fail(std::string("zip: ") + (z.msg ? z.msg : "invalid deflate data"));
    }
  }
  if (written != e.size) return fail("zip: entry shorter than declared");
  if (crc != e.crc) return fail("zip: checksum error");
  return {};
}

}  // namespace murn
