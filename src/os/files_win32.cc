/*
 * Does the file work with the wide-character Windows calls, after u16 has converted each path; one
 * that fails to convert or is empty never reaches them. Whole-file writes fill a temporary file
 * beside the target, close it and move it over the target, while FileWriter writes into the target
 * itself through a HANDLE kept as an integer. Both send their bytes through writeAll. Errors come
 * from the thread's last-error value, so each must be read before another call can replace it.
 */
#include <algorithm>
#include <cstdio>
#include <utility>

#include "os/files.h"
#include "os/random.h"
#include "os/sys_error.h"
#include "os/win32_api.h"

namespace murn {
namespace {

// Stands for a path that is empty or cannot be converted, where no system call has failed and so
// no last error exists.
Error badName() {
  return sysError(ERROR_INVALID_NAME);
}

// Six random bytes become twelve lowercase digits: 0a 1b 2c 3d 4e 5f gives ".tmp-0a1b2c3d4e5f".
// removeStaleTemps checks for this very form, so the two must change together.
std::string tempSuffix() {
  unsigned char r[6];
  randomBytes(r, sizeof r);
  char buf[32];
  std::snprintf(buf, sizeof buf, ".tmp-%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3], r[4],
                r[5]);
  return buf;
}

Status writeAll(HANDLE h, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    // WriteFile counts in 32 bits, so large data goes in pieces of at most 1 GiB: 2.5 GiB takes
    // pieces of 1, 1 and 0.5 GiB.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(h, data.data() + done, chunk, &wrote, nullptr))
      return std::unexpected(lastSysError());
    done += wrote;
  }
  return {};
}

// The result of a removal that `ok` reports: a path that was not there is no error.
Status removedOrMissing(BOOL ok) {
  if (ok) return {};
  // Still belongs to the call that produced `ok`, so callers must make no other system call
  // between the two.
  DWORD err = GetLastError();
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
  return std::unexpected(sysError(static_cast<long>(err)));
}

// Removes everything below `dir`, then `dir`. Links to folders (junctions, symbolic links) are
// removed themselves, never followed. Read-only files are made writable first.
Status removeTreeW(const std::wstring& dir) {
  // Keeps the first failure while the loop goes on, so that one locked file does not stop the rest
  // from being removed.
  Status st;
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &fd,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      // Following these two entries would recurse into the same folder or its parent.
      if (name == L"." || name == L"..") continue;
      std::wstring full = dir + L"\\" + name;
      bool folder = fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
      // A junction or a symbolic link to a folder carries both attributes, so this bit is what
      // keeps the recursion out of the link's target.
      bool link = fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
      if (folder && !link) {
        Status sub = removeTreeW(full);
        if (!sub && st) st = sub;
        continue;
      }
      // DeleteFileW refuses a read-only file. A failure here is not checked, as the removal that
      // follows then reports its own.
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(full.c_str(), fd.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
      BOOL ok = folder ? RemoveDirectoryW(full.c_str()) : DeleteFileW(full.c_str());
      if (!ok && st) st = std::unexpected(lastSysError());
    } while (FindNextFileW(find, &fd));
    FindClose(find);
  }
  // Fails as well when an entry was left behind, but then `st` already holds the earlier error,
  // which names the cause. FindClose must come first, as an open search keeps the folder in use.
  if (!RemoveDirectoryW(dir.c_str()) && st) st = std::unexpected(lastSysError());
  return st;
}

// INVALID_FILE_ATTRIBUTES has all its bits set, the folder bit included, so callers must compare
// with it first or a missing path would pass for a folder.
DWORD attributes(const std::string& path) {
  auto w = u16(path);
  if (!w || w->empty()) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(w->c_str());
}

}  // namespace

Status writeFileAtomic(const std::string& path, const std::string& data, unsigned /*mode*/,
                       Flush flush) {
  // The new file takes the folder's inherited access list: under the user's profile only the
  // user (and the system) may open it.
  auto target = u16(path);
  auto tmp = u16(path + tempSuffix());
  if (!target || !tmp || target->empty()) return std::unexpected(badName());
  // CREATE_NEW fails rather than overwrite a file of the same name, and share mode 0 keeps others
  // from opening it half written.
  HANDLE h = CreateFileW(tmp->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastSysError());
  Status st = writeAll(h, data);
  const bool durable = flush == Flush::durable;
  if (st && durable && !FlushFileBuffers(h)) st = std::unexpected(lastSysError());
  // Must come before the move: the handle shares nothing, so renaming the file while it is open
  // would fail. After an earlier error the handle is closed too, and that error is kept.
  if (!CloseHandle(h) && st) st = std::unexpected(lastSysError());
  // Write-through makes the call return only once the move itself is on the disk, which completes
  // what FlushFileBuffers did for the data.
  if (st && !MoveFileExW(tmp->c_str(), target->c_str(),
                         MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0)))
    st = std::unexpected(lastSysError());
  if (!st) DeleteFileW(tmp->c_str());
  return st;
}

int removeStaleTemps(const std::string& path) {
  auto w = u16(path);
  if (!w || w->empty()) return 0;
  size_t slash = w->find_last_of(L"\\/");
  // "C:\d\x" gives the folder "C:\d" and the prefix "x.tmp-"; a bare "x" is looked for in the
  // current folder.
  std::wstring dir = slash == std::wstring::npos ? L"." : w->substr(0, slash);
  std::wstring prefix = w->substr(slash == std::wstring::npos ? 0 : slash + 1) + L".tmp-";
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileExW((dir + L"\\" + prefix + L"*").c_str(), FindExInfoBasic, &fd,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int removed = 0;
  do {
    std::wstring name = fd.cFileName;
    // tempSuffix's part: twelve lowercase hexadecimal digits. The pattern also matches without
    // regard to case, so the prefix is compared again.
    if (name.size() != prefix.size() + 12 || name.compare(0, prefix.size(), prefix) != 0) continue;
    // The length check above guarantees the twelve characters that end() - 12 steps back over.
    bool random = std::all_of(name.end() - 12, name.end(), [](wchar_t c) {
      return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
    });
    if (random && !(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        DeleteFileW((dir + L"\\" + name).c_str()))
      ++removed;
  } while (FindNextFileW(find, &fd));
  FindClose(find);
  return removed;
}

Result<std::string> readFile(const std::string& path, uint64_t maxBytes) {
  auto w = u16(path);
  if (!w || w->empty()) return std::unexpected(badName());
  // Full sharing lets others write, rename or delete the file meanwhile. Folders fail here, as
  // opening one takes a flag that is not given.
  HANDLE h =
      CreateFileW(w->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastSysError());
  // Only a file on a disk is read: a pipe or a device could keep the read waiting.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return std::unexpected(sysError(ERROR_BAD_FILE_TYPE));
  }
  std::string out;
  LARGE_INTEGER size{};
  // Only saves regrowing the string; a failed size query is harmless, as the loop counts the bytes
  // itself.
  if (GetFileSizeEx(h, &size) && size.QuadPart > 0 &&
      static_cast<uint64_t>(size.QuadPart) <= maxBytes)
    out.reserve(static_cast<size_t>(size.QuadPart));
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      Error e = lastSysError();
      CloseHandle(h);
      return std::unexpected(e);
    }
    if (got == 0) break;
    // Exactly `maxBytes` is accepted; the first byte beyond it discards everything read.
    if (out.size() + got > maxBytes) {
      CloseHandle(h);
      return std::unexpected(sysError(ERROR_FILE_TOO_LARGE));
    }
    out.append(buf, got);
  }
  CloseHandle(h);
  return out;
}

bool fileExists(const std::string& path) {
  DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool dirExists(const std::string& path) {
  DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// "C:\a\b" tries "C:", "C:\a" and "C:\a\b" in turn.
Status makeDirs(const std::string& path) {
  auto w = u16(path);
  if (!w || w->empty()) return std::unexpected(badName());
  // Every prefix that ends before a separator, then the path itself; failures on the way (a drive
  // root, an existing parent) only matter if the last one fails.
  for (size_t pos = w->find_first_of(L"\\/", 1); pos != std::wstring::npos;
       pos = w->find_first_of(L"\\/", pos + 1))
    CreateDirectoryW(w->substr(0, pos).c_str(), nullptr);
  if (CreateDirectoryW(w->c_str(), nullptr)) return {};
  // Taken before dirExists, whose own system call could replace the last error.
  Error e = lastSysError();
  if (dirExists(path)) return {};
  return std::unexpected(e);
}

Status removeFile(const std::string& path) {
  auto w = u16(path);
  if (!w || w->empty()) return std::unexpected(badName());
  return removedOrMissing(DeleteFileW(w->c_str()));
}

Status removeFileOrEmptyDir(const std::string& path) {
  auto w = u16(path);
  if (!w || w->empty()) return std::unexpected(badName());
  // A link to a folder carries the folder attribute too; RemoveDirectoryW removes the link itself.
  DWORD a = GetFileAttributesW(w->c_str());
  // A missing path counts as no folder and goes to DeleteFileW, whose not-found error then becomes
  // success.
  bool folder = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
  return removedOrMissing(folder ? RemoveDirectoryW(w->c_str()) : DeleteFileW(w->c_str()));
}

Status removeTree(const std::string& path) {
  auto w = u16(path);
  if (!w || w->empty()) return std::unexpected(badName());
  DWORD a = GetFileAttributesW(w->c_str());
  // No removal was tried; FALSE makes the helper judge the last error of GetFileAttributesW, so a
  // missing path succeeds and a denied one fails.
  if (a == INVALID_FILE_ATTRIBUTES) return removedOrMissing(FALSE);
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return removeFile(path);
  return removeTreeW(*w);
}

Status renameFile(const std::string& from, const std::string& to) {
  auto a = u16(from);
  auto b = u16(to);
  if (!a || !b || a->empty() || b->empty()) return std::unexpected(badName());
  // MOVEFILE_COPY_ALLOWED lets a file move to another volume by copy and delete, which is not
  // atomic; within one volume it is a rename.
  if (MoveFileExW(a->c_str(), b->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    return {};
  return std::unexpected(lastSysError());
}

Result<FileWriter> FileWriter::create(const std::string& path, unsigned /*mode*/) {
  auto w = u16(path);
  if (!w || w->empty()) return std::unexpected(badName());
  // Others may read the file while it grows, but a second writer cannot open it.
  HANDLE h = CreateFileW(w->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastSysError());
  return FileWriter(reinterpret_cast<intptr_t>(h));
}

Status FileWriter::write(std::string_view data) {
  if (handle_ == -1) return std::unexpected(sysError(ERROR_INVALID_HANDLE));
  return writeAll(reinterpret_cast<HANDLE>(handle_), data);
}

Status FileWriter::close() {
  if (handle_ == -1) return std::unexpected(sysError(ERROR_INVALID_HANDLE));
  // The exchange marks the writer closed even when CloseHandle fails, so release() does not close
  // the handle a second time.
  if (!CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1))))
    return std::unexpected(lastSysError());
  return {};
}

// Drops a failure of CloseHandle; only close() reports it.
void FileWriter::release() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace murn
