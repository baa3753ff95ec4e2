// Files written whole and read back, a file written piece by piece, folders. Any thread; the free
// functions keep no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// The whole file, or the operating system's error. Refuses files larger than `maxBytes`, and
// anything but a regular file (a folder, a FIFO, a device), which it opens without waiting and
// never reads.
[[nodiscard]] Result<std::string> readFile(const std::string& path,
                                           uint64_t maxBytes = 64ull << 20);

// A path exists and is not a folder.
bool fileExists(const std::string& path);
bool dirExists(const std::string& path);

// Creates the folder and its missing parents (0755).
[[nodiscard]] Status makeDirs(const std::string& path);

// Removes one file; a missing file is no error.
[[nodiscard]] Status removeFile(const std::string& path);

// Removes a file, or a folder when it is empty (a link is removed itself, never followed); a
// missing path is no error.
[[nodiscard]] Status removeFileOrEmptyDir(const std::string& path);

// Removes a folder with everything in it; a missing folder is no error.
[[nodiscard]] Status removeTree(const std::string& path);

// Renames, replacing an existing target.
[[nodiscard]] Status renameFile(const std::string& from, const std::string& to);

// A file written in place, piece by piece, for content too large to hold twice in memory. Not
// atomic: a failure leaves what was written so far, for the caller to name and replace (the core
// unpacker writes "<core>.part" so and renames it when whole). Move-only; owns its open file and
// closes it when destroyed. One thread at a time. Error text: the operating system's.
class FileWriter {
 public:
  // Creates `path`, or truncates it when it exists, for writing. `mode` gives the permission bits
  // of a new file, less the umask (POSIX; on Windows the folder's access list applies).
  [[nodiscard]] static Result<FileWriter> create(const std::string& path, unsigned mode);

  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&& other) noexcept;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();

  // Appends all of `data`.
  [[nodiscard]] Status write(std::string_view data);

  // Closes the file; its error is the last word on whether the content reached it. Later writes
  // fail.
  [[nodiscard]] Status close();

 private:
  explicit FileWriter(intptr_t handle) : handle_(handle) {}
  void release();

  intptr_t handle_ = -1;  // a descriptor, or a HANDLE; -1 (also INVALID_HANDLE_VALUE) when closed
};

}  // namespace murn
