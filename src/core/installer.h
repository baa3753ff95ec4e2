// Getting the core onto disk: where it lies, finding it, and downloading the release archive,
// checking its SHA-256 digest and unpacking the core from it.
//
// The download runs on the connect task only (connects never overlap, so two downloads never run
// at once); the progress callback runs on that task too. Nothing here takes a lock. The archive is
// held in memory, once, for one attempt only. Errors are the complete texts the user sees.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace murn {

inline constexpr const char* coreVersion = "1.12.25";
inline constexpr const char* coreArchiveURL =
    "https://github.com/SagerNet/sing-box/releases/download/v1.12.25/"
    "sing-box-1.12.25-windows-amd64.zip";
inline constexpr const char* coreReleasePage = "github.com/SagerNet/sing-box/releases";
// SHA-256 of the archive above, lowercase hexadecimal.
inline constexpr const char* coreSum =
    "492df6eb97c4c749d45350d792ecece71278d83c4979149ba6a142765b8fc1d4";
// The archive may not be longer than this.
inline constexpr int64_t maxCoreArchive = 200ll << 20;
inline constexpr size_t downloadPiece = 64 * 1024;

// The archive URLs tried in order.
inline std::vector<std::string> coreURLs() {
  return {coreArchiveURL};
}

// Bytes received so far and the declared total (-1 when the server declared none).
using DownloadProgress = std::function<void(int64_t done, int64_t total)>;

// "sing-box.exe" (POSIX: "sing-box"): the core's file name on this platform.
std::string coreFileName();

// The install place: <dataDir>/core/1.12.25/<coreFileName()>.
std::string coreExe(const std::string& dataDir);

// The core that will be run: the one in `programDir` (the folder of the running executable, ""
// when unknown) wins, then coreExe(dataDir); "" when neither is a file.
std::string findCore(const std::string& dataDir, const std::string& programDir);

// One attempt: GET `url` (300 s for everything, redirects followed), the body read into memory in
// pieces of at most 64 KiB with one progress call each and a ceiling of 200 MiB, its SHA-256
// compared with `sum`, then the entry named "sing-box.exe" (base name, any letter case) unpacked to
// `dest` + ".part" and renamed to `dest`. A failed check writes nothing; a failed copy may leave
// the
// ".part" file, which is never run and is truncated by the next attempt.
[[nodiscard]] Status downloadCoreFrom(const std::string& url, const std::string& sum,
                                      const std::string& dest, const DownloadProgress& progress);

// Tries each URL in order; if all fail, the message names the last error and tells the user where
// to get the core by hand.
[[nodiscard]] Status downloadCore(const std::vector<std::string>& urls, const std::string& sum,
                                  const std::string& dest, const DownloadProgress& progress);

}  // namespace murn
