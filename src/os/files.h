// Files written whole and read back. Any thread; no state.
#pragma once

#include <cstdint>
#include <string>

#include "util/result.h"

namespace murn {

// How writeFileAtomic treats the disk. `durable` waits until the data is on the disk before the
// rename, so that after a power failure the file is the old one or the new one, whole. `quick`
// leaves the writing back to the system (for running programs the rename is atomic all the same);
// it is for files whose loss in a power failure costs nothing: the instance file names one run of
// the program only, and the registry hive of the POSIX build stands for the Windows registry, which
// the system writes back lazily too. Waiting for the disk costs milliseconds per file, tens of
// them on a busy disk.
enum class Flush { durable, quick };

// Writes `data` to a temporary file in the same folder, flushes it as `flush` says, sets `mode`
// (POSIX bits; on Windows only the owner matters) and renames it over `path`. On failure the
// temporary file is removed and the old file stays as it was. Error text: the operating system's.
[[nodiscard]] Status writeFileAtomic(const std::string& path, const std::string& data,
                                     unsigned mode = 0600, Flush flush = Flush::durable);

// Removes what writeFileAtomic of `path` leaves beside it when the process is killed between
// creating its temporary file and renaming it: files named like `path` with ".tmp-" and the random
// part. Only for a caller that alone writes `path` at that moment (any other writer's temporary
// file would go too). Returns how many it removed; failures are skipped.
int removeStaleTemps(const std::string& path);

// The whole file, or the operating system's error. Refuses files larger than `maxBytes`.
[[nodiscard]] Result<std::string> readFile(const std::string& path,
                                           uint64_t maxBytes = 64ull << 20);

// A path exists and is not a folder.
bool fileExists(const std::string& path);
bool dirExists(const std::string& path);

// Creates the folder and its missing parents (0755).
[[nodiscard]] Status makeDirs(const std::string& path);

// Removes one file; a missing file is no error.
[[nodiscard]] Status removeFile(const std::string& path);

// Removes a folder with everything in it; a missing folder is no error.
[[nodiscard]] Status removeTree(const std::string& path);

// Renames, replacing an existing target.
[[nodiscard]] Status renameFile(const std::string& from, const std::string& to);

}  // namespace murn
