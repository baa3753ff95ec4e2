/*
 * Does the file work with POSIX calls and reports failures as errors made from errno values. A
 * whole-file write goes to a temporary file, which is renamed over the target only after writing,
 * mode, flush and close have all succeeded. FileWriter instead writes straight into the target
 * through a descriptor it owns until close() or release(). Both send their bytes through writeAll.
 * Paths that hold a NUL byte are turned down before a system call sees them.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "os/files.h"
#include "os/sys_error.h"

namespace murn {
namespace {

// c_str() ends at the first NUL for the system, so "a\0b" would act on the file "a".
bool holdsNul(const std::string& s) {
  return s.find('\0') != std::string::npos;
}

// write() may take fewer bytes than offered: if it takes 4 of 10, the next round offers the
// remaining 6 from offset 4. Empty data succeeds without a call.
Status writeAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // The signal came before any byte was written, so the same bytes are offered again.
      if (errno == EINTR) continue;
      return std::unexpected(lastSysError());
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

Status writeFileAtomic(const std::string& path, const std::string& data, unsigned mode,
                       Flush flush) {
  if (path.empty() || holdsNul(path)) return std::unexpected(sysError(EINVAL));
  std::string tmp = path + ".tmp-XXXXXX";
  // Fills in the six X in place and creates the file exclusively, so two writers of one path get
  // different temporary files.
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(lastSysError());
  Status st = writeAll(fd, data);
  // Sets exactly `mode`, which the umask does not reduce, and does so before the rename, so the
  // new content never appears under `path` with other bits.
  if (st && ::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0)
    st = std::unexpected(lastSysError());
  if (st && flush == Flush::durable && ::fsync(fd) != 0) st = std::unexpected(lastSysError());
  // Closes after a failure too, but the first error is the one kept.
  if (::close(fd) != 0 && st) st = std::unexpected(lastSysError());
  if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = std::unexpected(lastSysError());
  if (!st) ::unlink(tmp.c_str());
  return st;
}

int removeStaleTemps(const std::string& path) {
  if (path.empty() || holdsNul(path)) return 0;
  size_t slash = path.rfind('/');
  // "/var/x" gives the folder "/var" and the prefix "x.tmp-"; "/x" gives "/", and a bare "x" gives
  // ".".
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp-";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // mkostemp's part: six letters and digits.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    bool random = true;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
      char c = name[i];
      random =
          random && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    }
    std::string full = dir + "/" + name;
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link with a matching name is left alone.
    if (random && ::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::unlink(full.c_str()) == 0)
      ++removed;
  }
  ::closedir(d);
  return removed;
}

Result<std::string> readFile(const std::string& path, uint64_t maxBytes) {
  if (holdsNul(path)) return std::unexpected(sysError(EINVAL));
  // Without blocking: opening a FIFO for reading would wait for a writer, and reading one would
  // wait for its data. Only a regular file is read; the flag does not change how one reads.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(lastSysError());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // `st` starts zeroed, so mode 0 stands for a failed fstat. The error is taken before close(),
    // which may change errno.
    Error e = st.st_mode == 0 ? lastSysError() : sysError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    ::close(fd);
    return std::unexpected(e);
  }
  std::string out;
  // Only saves regrowing the string. The loop enforces the limit on the bytes really read, as the
  // file may grow after fstat.
  if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= maxBytes)
    out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = lastSysError();
      ::close(fd);
      return std::unexpected(e);
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > maxBytes) {
      ::close(fd);
      return std::unexpected(sysError(EFBIG));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return !holdsNul(path) && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool dirExists(const std::string& path) {
  struct stat st {};
  return !holdsNul(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The search starts at 1 so that a leading slash yields no empty prefix: "/a/b" tries "/a", then
// "/a/b".
Status makeDirs(const std::string& path) {
  if (path.empty() || holdsNul(path)) return std::unexpected(sysError(EINVAL));
  // Every prefix that ends before a separator, then the path itself; failures on the way (an
  // existing parent, a folder we may not read) only matter if the last one fails.
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
    ::mkdir(path.substr(0, pos).c_str(), 0755);
  // mkdir also fails for a folder that exists already, which dirExists turns into success; a plain
  // file of that name stays an error.
  if (::mkdir(path.c_str(), 0755) == 0 || dirExists(path)) return {};
  return std::unexpected(lastSysError());
}

Status removeFile(const std::string& path) {
  if (holdsNul(path)) return std::unexpected(sysError(EINVAL));
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(lastSysError());
}

Status removeFileOrEmptyDir(const std::string& path) {
  if (holdsNul(path)) return std::unexpected(sysError(EINVAL));
  // remove() unlinks a file or a link and removes a folder only when it is empty.
  if (std::remove(path.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(lastSysError());
}

Status removeTree(const std::string& path) {
  if (path.empty() || holdsNul(path)) return std::unexpected(sysError(EINVAL));
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // does not follow symbolic links
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(sysError(ec.value()));
  return {};
}

Status renameFile(const std::string& from, const std::string& to) {
  if (holdsNul(from) || holdsNul(to)) return std::unexpected(sysError(EINVAL));
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return std::unexpected(lastSysError());
}

Result<FileWriter> FileWriter::create(const std::string& path, unsigned mode) {
  if (path.empty() || holdsNul(path)) return std::unexpected(sysError(EINVAL));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                  static_cast<mode_t>(mode & 07777));
  if (fd < 0) return std::unexpected(lastSysError());
  return FileWriter(fd);
}

Status FileWriter::write(std::string_view data) {
  if (handle_ < 0) return std::unexpected(sysError(EBADF));
  return writeAll(static_cast<int>(handle_), data);
}

Status FileWriter::close() {
  if (handle_ < 0) return std::unexpected(sysError(EBADF));
  // Marks the writer closed before the result is known, so release() cannot close the same number
  // again after another thread has been given it.
  if (::close(static_cast<int>(std::exchange(handle_, -1))) != 0)
    return std::unexpected(lastSysError());
  return {};
}

// Drops the error of close(), so a caller that needs to know whether the content arrived calls
// close() first.
void FileWriter::release() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace murn
