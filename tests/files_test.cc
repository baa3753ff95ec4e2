/*
 * Runs the file functions against the real file system inside temporary folders, with results read
 * back from disk. Many tests prepare their files with writeFileAtomic and judge the outcome with
 * readFile, the existence checks or a sorted folder listing, so a fault in those shows up in tests
 * about other functions too. Failures count as much as successes: a failed call must report an
 * error and leave neighbouring files as they were. Cyrillic names and bytes that are not text run
 * through several tests, and the platform branches cover where Windows and POSIX differ.
 */
#include "os/files.h"

#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "os/paths.h"
#include "support/other_platform.h"
#include "support/temp_dir.h"

namespace murn {
namespace {

// The u8string tells the library that the bytes are UTF-8. From a plain char string Windows would
// decode them with its active code page, and a name such as "Иван" could come out wrong.
std::filesystem::path fsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Names of the entries of a folder.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(fsPath(dir))) {
    // The way back from fsPath: UTF-8 again, copied byte by byte because char8_t and char are
    // different types.
    auto u = e.path().filename().u8string();
    names.emplace_back(u.begin(), u.end());
  }
  // A folder is listed in no particular order, so the names are sorted to make the comparisons
  // with fixed lists hold.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Files, WriteAtomicThenReadBackBinaryAndCyrillicNames) {
  test::TempDir tmp;
  std::string dir = tmp.file("Иван");
  ASSERT_TRUE(makeDirs(dir));
  std::string path = joinPath(dir, "настройки.json");
  // The length is given because the literal holds a zero byte, where a plain C string would end.
  // The line ending and the 0xff byte would show any text conversion on the way.
  std::string data("a\0b\r\n\xff", 6);
  ASSERT_TRUE(writeFileAtomic(path, data));
  EXPECT_EQ(readFile(path).value_or("?"), data);
  ASSERT_TRUE(writeFileAtomic(path, "second"));
  EXPECT_EQ(readFile(path).value_or("?"), "second");
  // An empty file is a valid result. The "?" fallback keeps it apart from a failed read, which an
  // empty fallback would hide.
  ASSERT_TRUE(writeFileAtomic(path, ""));
  EXPECT_EQ(readFile(path).value_or("?"), "");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"настройки.json"});  // no temporary left
}

TEST(Files, WrittenFilesHaveTheGivenMode) {
#ifdef _WIN32
  SKIP_ON_THIS_PLATFORM("Windows files take the folder's access list");
#else
  test::TempDir tmp;
  // The file keeps its name through the loop, so the second and third writes replace a file with
  // another mode and must still end with the mode they were given.
  for (unsigned mode : {0600u, 0644u, 0666u}) {
    std::string path = tmp.file("f");
    ASSERT_TRUE(writeFileAtomic(path, "x", mode));
    auto perms = std::filesystem::status(path).permissions();
    EXPECT_EQ(static_cast<unsigned>(perms), mode) << std::oct << mode;
  }
  // A new file of the writer takes its mode less the umask.
  const mode_t mask = ::umask(022);
  std::string path = tmp.file("w");
  ASSERT_TRUE(FileWriter::create(path, 0666).value().close());
  // 0666 with the bits of 022 cleared is 0644. writeFileAtomic differs: the loop above expects the
  // full 0666 from it.
  EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(path).permissions()), 0644u);
  ::umask(mask);
#endif
}

TEST(Files, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  test::TempDir tmp;
  // The target is a folder: the rename fails.
  std::string target = tmp.file("target");
  ASSERT_TRUE(makeDirs(target));
  // The folder has something in it, so it cannot be replaced as an empty one might be, and the
  // content can be checked afterwards.
  ASSERT_TRUE(writeFileAtomic(joinPath(target, "inside"), "old"));
  auto st = writeFileAtomic(target, "new");
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().text.empty());
  // A temporary left next to the target would be a second entry here.
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(readFile(joinPath(target, "inside")).value_or(""), "old");
  // A folder that does not exist: nothing is written anywhere.
  EXPECT_FALSE(writeFileAtomic(tmp.file("missing/x"), "data"));
}

// A temporary name as writeFileAtomic makes it on this platform.
std::string tempName(const std::string& name, const std::string& random) {
#ifdef _WIN32
  // "a1b2c3" becomes "a1b2c3a1b2c3". Callers must pass six hexadecimal digits, which fit the
  // pattern of either platform.
  return name + ".tmp-" + random + random;  // twelve hexadecimal digits
#else
  return name + ".tmp-" + random;  // six letters and digits
#endif
}

TEST(Files, StaleTemporariesOfOneFileAreRemoved) {
  test::TempDir tmp;
  std::string dir = tmp.file("Иван");
  ASSERT_TRUE(makeDirs(dir));
  std::string path = joinPath(dir, "settings.json");
  ASSERT_TRUE(writeFileAtomic(path, "{}"));
  // Only the first two names are temporaries of settings.json. The others each miss by one thing:
  // another file's name, no random part, a random part of the wrong length, or a different suffix.
  for (const std::string& name :
       {tempName("settings.json", "a1b2c3"), tempName("settings.json", "00ff00"),
        tempName("subscription.json", "a1b2c3"), std::string("settings.json.tmp-"),
        std::string("settings.json.tmp-a1b2c3d"), std::string("settings.json.bak")})
    ASSERT_TRUE(writeFileAtomic(joinPath(dir, name), "left"));
  // The name matches in full, but it is a folder, so it has to stay.
  ASSERT_TRUE(makeDirs(joinPath(dir, tempName("settings.json", "dddddd"))));

  EXPECT_EQ(removeStaleTemps(path), 2);
  EXPECT_EQ(entries(dir), (std::vector<std::string>{
                              "settings.json", "settings.json.bak", "settings.json.tmp-",
                              "settings.json.tmp-a1b2c3d", tempName("settings.json", "dddddd"),
                              tempName("subscription.json", "a1b2c3")}));
  EXPECT_EQ(readFile(path).value_or(""), "{}");
  EXPECT_EQ(removeStaleTemps(path), 0);
  // A folder that does not exist counts as nothing to remove, not as an error.
  EXPECT_EQ(removeStaleTemps(tmp.file("missing/x.json")), 0);
}

TEST(Files, ReadFileErrors) {
  test::TempDir tmp;
  auto missing = readFile(tmp.file("missing"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().code, 0);
  EXPECT_FALSE(missing.error().text.empty());
  ASSERT_TRUE(writeFileAtomic(tmp.file("big"), std::string(100, 'x')));
  // The limit is inclusive: 100 bytes fail at 99 and pass at 100. A file over the limit is refused
  // and not cut short.
  EXPECT_FALSE(readFile(tmp.file("big"), 99));
  EXPECT_EQ(readFile(tmp.file("big"), 100).value_or("").size(), 100u);
  EXPECT_FALSE(readFile(tmp.path()));
}

// What is not a regular file is refused without waiting: a FIFO with no writer would keep a
// blocking open (and then every read) waiting for ever; a device is never read.
TEST(Files, ReadFileReadsOnlyRegularFiles) {
  test::TempDir tmp;
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
  ASSERT_EQ(::mkfifo(tmp.file("fifo").c_str(), 0600), 0);
  auto fifo = readFile(tmp.file("fifo"));
  ASSERT_FALSE(fifo);
  EXPECT_FALSE(fifo.error().text.empty());
#endif
  auto dev = readFile(device);
  // Reading the null device would succeed with no bytes, so only a check of the file's kind can
  // make this fail. The size in the message is evaluated only when the read did succeed.
  ASSERT_FALSE(dev) << "read " << dev->size() << " bytes from " << device;
  EXPECT_NE(dev.error().code, 0);
  auto folder = readFile(tmp.path());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().code, 0);
}

TEST(Files, ExistenceChecks) {
  test::TempDir tmp;
  ASSERT_TRUE(writeFileAtomic(tmp.file("file"), "x"));
  // Each function answers for its own kind only: a folder is not a file, a file is not a folder,
  // and a missing path is neither.
  struct Case {
    std::string path;
    bool file, dir;
  } cases[] = {
      {tmp.file("file"), true, false},
      {tmp.path(), false, true},
      {tmp.file("missing"), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fileExists(c.path), c.file) << c.path;
    EXPECT_EQ(dirExists(c.path), c.dir) << c.path;
  }
}

TEST(Files, MakeDirsCreatesParentsAndAcceptsExistingFolders) {
  test::TempDir tmp;
  std::string deep = joinPath(joinPath(tmp.file("a"), "б"), "c");
  ASSERT_TRUE(makeDirs(deep));
  EXPECT_TRUE(dirExists(deep));
  // Calling it again on a finished path succeeds, so callers need not check first.
  EXPECT_TRUE(makeDirs(deep));
  ASSERT_TRUE(writeFileAtomic(tmp.file("file"), "x"));
  // A regular file in the middle of the path cannot become a folder, and that is reported as a
  // failure.
  EXPECT_FALSE(makeDirs(joinPath(tmp.file("file"), "sub")));
}

TEST(Files, RemoveFileAndTree) {
  test::TempDir tmp;
  std::string tree = tmp.file("tree");
  ASSERT_TRUE(makeDirs(joinPath(joinPath(tree, "x"), "y")));
  ASSERT_TRUE(writeFileAtomic(joinPath(tree, "a"), "1"));
  ASSERT_TRUE(writeFileAtomic(joinPath(joinPath(joinPath(tree, "x"), "y"), "b"), "2"));
  // Lies beside the tree, to show that removeTree stays inside the folder it was given.
  ASSERT_TRUE(writeFileAtomic(tmp.file("keep"), "3"));
  ASSERT_TRUE(removeTree(tree));
  EXPECT_FALSE(dirExists(tree));
  EXPECT_TRUE(removeTree(tree));  // missing: no error
  EXPECT_TRUE(fileExists(tmp.file("keep")));
  ASSERT_TRUE(removeFile(tmp.file("keep")));
  EXPECT_FALSE(fileExists(tmp.file("keep")));
  // The file went two lines above; removing what is already missing succeeds, as it does for
  // removeTree.
  EXPECT_TRUE(removeFile(tmp.file("keep")));
}

TEST(Files, RemoveFileOrEmptyDir) {
  test::TempDir tmp;
  const std::string empty = tmp.file("Пустая папка");
  const std::string full = tmp.file("full");
  ASSERT_TRUE(makeDirs(empty));
  ASSERT_TRUE(makeDirs(full));
  ASSERT_TRUE(writeFileAtomic(joinPath(full, "mine.txt"), "x"));
  ASSERT_TRUE(writeFileAtomic(tmp.file("ярлык.lnk"), "y"));

  EXPECT_TRUE(removeFileOrEmptyDir(tmp.file("ярлык.lnk")));
  EXPECT_FALSE(fileExists(tmp.file("ярлык.lnk")));
  EXPECT_TRUE(removeFileOrEmptyDir(empty));
  EXPECT_FALSE(dirExists(empty));
  // Here lies the difference from removeTree: a folder with content is refused and its file
  // survives.
  EXPECT_FALSE(removeFileOrEmptyDir(full)) << "a folder with files is not empty";
  EXPECT_TRUE(fileExists(joinPath(full, "mine.txt")));
  EXPECT_TRUE(removeFileOrEmptyDir(tmp.file("gone already.lnk")));  // missing: no error
}

TEST(Files, WriterTruncatesThenAppendsEachPiece) {
  test::TempDir tmp;
  const std::string path = joinPath(tmp.file("Иван"), "sing-box.exe.part");
  ASSERT_TRUE(makeDirs(tmp.file("Иван")));
  // Much longer than the five bytes written later, so anything not truncated would show at the
  // end.
  ASSERT_TRUE(writeFileAtomic(path, std::string(1000, '?')));

  Result<FileWriter> writer = FileWriter::create(path, 0666);
  ASSERT_TRUE(writer) << writer.error().text;
  ASSERT_TRUE(writer->write("ab"));
  ASSERT_TRUE(writer->write(std::string_view("\0c", 2)));
  // The open file moves with its position, so the pieces written through the new object follow
  // those of the old one: "ab", then a zero byte and "c", then nothing, then "d".
  FileWriter moved = std::move(*writer);
  EXPECT_FALSE(writer->write("x")) << "the writer moved from holds no file";
  ASSERT_TRUE(moved.write(""));
  ASSERT_TRUE(moved.write("d"));
  ASSERT_TRUE(moved.close());
  EXPECT_FALSE(moved.write("e")) << "closed";
  // A second close is reported as a failure, unlike the repeated removals above.
  EXPECT_FALSE(moved.close());
  EXPECT_EQ(readFile(path).value_or("?"), std::string("ab\0cd", 5));
}

TEST(Files, WriterCreateFailsWhereNoFolderIs) {
  test::TempDir tmp;
  // The writer does not create missing parent folders; that is left to makeDirs.
  Result<FileWriter> writer = FileWriter::create(joinPath(tmp.file("missing"), "f"), 0666);
  ASSERT_FALSE(writer);
  EXPECT_NE(writer.error().code, 0);
  EXPECT_FALSE(writer.error().text.empty());
}

TEST(Files, RenameReplacesTheTarget) {
  test::TempDir tmp;
  ASSERT_TRUE(writeFileAtomic(tmp.file("from"), "new"));
  // The target exists beforehand because replacing is the point: the plain C rename on Windows
  // refuses a name that is taken.
  ASSERT_TRUE(writeFileAtomic(tmp.file("to"), "old"));
  ASSERT_TRUE(renameFile(tmp.file("from"), tmp.file("to")));
  EXPECT_FALSE(fileExists(tmp.file("from")));
  EXPECT_EQ(readFile(tmp.file("to")).value_or(""), "new");
  // The source is gone after the first rename, and unlike a removal, renaming a missing file is an
  // error.
  EXPECT_FALSE(renameFile(tmp.file("from"), tmp.file("to")));
}

}  // namespace
}  // namespace murn
