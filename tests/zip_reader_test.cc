/*
 * Builds small archives in memory and checks that the reader finds and extracts the right bytes,
 * or returns an error. Each test passes a makeZip result, sometimes altered, to ZipReader::open,
 * then extracts through a sink that receives the output in pieces. Damage may be reported at
 * either step, so the tests keep a failed open apart from a failed extraction.
 */
#include "util/zip_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/zip_writer.h"

namespace murn {
namespace {

using testing::makeZip;
using testing::putLE;
using testing::ZipItem;

// The shift changes the pattern every 512 bytes, so misplaced blocks show up: byte 0 is 0, but
// byte 512 is 0 ^ 1 = 1.
std::string patterned(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31) ^ (i >> 9));
  return s;
}

// Pieces are joined in the order they arrive. On failure the partial output is dropped and only
// the error is returned.
Result<std::string> extractAll(const ZipReader& z, const ZipEntry& e, uint64_t cap = UINT64_MAX) {
  std::string out;
  Status s = z.extract(
      e,
      [&](std::string_view p) -> Status {
        out.append(p);
        return {};
      },
      cap);
  if (!s) return std::unexpected(s.error());
  return out;
}

TEST(ZipReader, FindsAndExtractsEntries) {
  const std::string exe = patterned(300000);
  struct Case {
    const char* name;
    std::vector<ZipItem> items;
    std::optional<std::string> want;  // nullopt = not found
  } cases[] = {
      {"in a folder, deflated",
       {{"sing-box-1.12.25-windows-amd64/", "", false},
        {"sing-box-1.12.25-windows-amd64/LICENSE", "license text"},
        {"sing-box-1.12.25-windows-amd64/sing-box.exe", exe}},
       exe},
      {"capitals, stored", {{"SING-BOX.EXE", exe, false}}, exe},
      {"backslash folder", {{"dir\\Sing-Box.exe", "x", false}}, "x"},
      {"first of two wins", {{"a/sing-box.exe", "first"}, {"b/sing-box.exe", "second"}}, "first"},
      {"empty entry", {{"sing-box.exe", "", true}}, ""},
      {"similar names only", {{"sing-box.exe.sig", "x"}, {"sing-box.exe/", ""}}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string zip = makeZip(c.items);
    Result<ZipReader> z = ZipReader::open(zip);
    ASSERT_TRUE(z) << c.name << ": " << z.error().text;
    EXPECT_EQ(z->entries().size(), c.items.size()) << c.name;
    // The match ignores case and the folder, with either slash as separator. A longer name or a
    // folder of the same name must not match.
    const ZipEntry* e = z->findBaseName("sing-box.exe");
    // An empty wanted string still means found; only nullopt expects a null pointer.
    if (!c.want) {
      EXPECT_EQ(e, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(e, nullptr) << c.name;
    Result<std::string> got = extractAll(*z, *e);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text;
    EXPECT_EQ(*got, *c.want) << c.name;
  }
}

TEST(ZipReader, RefusesDamage) {
  const std::string good = makeZip({{"sing-box.exe", patterned(100000)}});
  std::string badCrc = good;
  badCrc[14] ^= 1;  // local header CRC is not read; flip the central one below
  // The archive has one entry, so this is its central record; the offsets below count from here.
  size_t central = good.find("PK\x01\x02");
  badCrc = good;
  badCrc[central + 16] ^= 1;
  std::string smallerSize = good;  // declared size smaller than the data: a bomb
  smallerSize[central + 24] = 1;
  // The size is little-endian, so these four bytes now declare 1 byte instead of 100000.
  smallerSize[central + 25] = smallerSize[central + 26] = smallerSize[central + 27] = 0;
  std::string farOffset = good;
  // This is the top byte of the local header offset, which moves it to about 2 GB, far past the
  // end.
  farOffset[central + 45] = 0x7f;
  std::string encrypted = good;
  // Bit 0 of the flags marks the entry as encrypted.
  encrypted[central + 8] = 1;

  struct Case {
    const char* name;
    std::string zip;
    // True means the damage must surface in extraction instead.
    bool opens;
  } cases[] = {
      {"not a zip", "<html>not found</html>", false},
      {"empty", "", false},
      {"truncated end", good.substr(0, good.size() - 5), false},
      {"crc", badCrc, true},
      {"size smaller than data", smallerSize, true},
      {"offset outside", farOffset, true},
      {"encrypted", encrypted, true},
  };
  for (const Case& c : cases) {
    Result<ZipReader> z = ZipReader::open(c.zip);
    EXPECT_EQ(bool(z), c.opens) << c.name;
    if (!z) {
      EXPECT_FALSE(z.error().text.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(z->entries().size(), 1u) << c.name;
    EXPECT_FALSE(extractAll(*z, z->entries()[0])) << c.name;
  }
}

TEST(ZipReader, CapAndSinkErrorsStopExtraction) {
  const std::string zip = makeZip({{"sing-box.exe", patterned(200000)}});
  Result<ZipReader> z = ZipReader::open(zip);
  ASSERT_TRUE(z);
  // One byte below the real size, so the cap must fail.
  EXPECT_FALSE(extractAll(*z, z->entries()[0], 199999));
  int calls = 0;
  Status s = z->extract(z->entries()[0], [&](std::string_view) -> Status {
    ++calls;
    return fail("disk full");
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "disk full");
  // The sink's first error ends extraction, with no further call.
  EXPECT_EQ(calls, 1);
}

// Every cut and many single-byte changes of a valid archive give an error or the right bytes;
// never a crash or a read outside the buffer (run under the sanitizers natively).
TEST(ZipReader, SurvivesMutations) {
  const std::string data = patterned(5000);
  const std::string good = makeZip({{"d/", "", false}, {"d/sing-box.exe", data}});
  auto probe = [&](const std::string& zip) {
    Result<ZipReader> z = ZipReader::open(zip);
    if (!z) return;
    for (const ZipEntry& e : z->entries()) {
      // The 1 MiB cap bounds the output when a changed byte inflates a size.
      Result<std::string> got = extractAll(*z, e, 1 << 20);
      // A change may hit the name itself, so only an entry still bearing it is compared.
      if (got && e.name == "d/sing-box.exe") {
        EXPECT_EQ(*got, data);
      }
    }
  };
  for (size_t n = 0; n <= good.size(); ++n) probe(good.substr(0, n));
  for (size_t i = 0; i < good.size(); ++i) {
    for (unsigned char v : {0x00, 0xff, 0x80}) {
      std::string m = good;
      m[i] = static_cast<char>(v);
      probe(m);
    }
  }
}

}  // namespace
}  // namespace murn
