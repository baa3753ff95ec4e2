/*
 * Exercises the registry functions through real storage: a JSON hive file on POSIX, the per-user
 * registry on Windows. The fixture points XDG_CONFIG_HOME at a temporary folder and picks a random
 * base key, and the tests open, write, read and delete below that key, often through a second
 * handle so that the stored state is what gets checked. The tests of the hive file itself put a
 * damaged file, a FIFO or a leftover temporary file in its place and watch what the next open
 * does; they are skipped on Windows.
 */
#include "os/registry.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "os/files.h"
#include "os/paths.h"
#include "support/env_guard.h"
#include "support/other_platform.h"
#include "support/temp_dir.h"

namespace murn {
namespace {

// Each test works below a key of its own; on POSIX the hive lies in a temporary folder, under Wine
// the real per-user registry is used and the key is deleted at the end.
class Registry : public ::testing::Test {
 protected:
  // The old value is saved before it is replaced. The random suffix keeps runs that share one real
  // registry from meeting in the same key.
  void SetUp() override {
    oldConfig_ = getEnv("XDG_CONFIG_HOME");
    setEnv("XDG_CONFIG_HOME", tmp_.path());
    base = "Software\\MURN-test-" + test::randomHex(6);
  }
  // The tree goes first, while XDG_CONFIG_HOME still points at the temporary folder; after the
  // restore the delete would look in the user's own hive. An empty saved value is treated as
  // unset, so a variable that was set but empty ends up removed.
  void TearDown() override {
    regDeleteTree(base);
    if (oldConfig_.empty()) {
      unsetEnv("XDG_CONFIG_HOME");
    } else {
      setEnv("XDG_CONFIG_HOME", oldConfig_);
    }
  }

  // Opens or creates a key below base. A failure is recorded without ending the test, and the
  // caller then gets a default RegKey rather than a dereferenced error.
  RegKey create(const std::string& sub) {
    auto k = regOpen(base + "\\" + sub, true);
    EXPECT_TRUE(k) << sub << ": " << (k ? "" : k.error().text);
    return k ? std::move(*k) : RegKey();
  }

  std::string base;
  test::TempDir tmp_;

 private:
  std::string oldConfig_;
};

TEST_F(Registry, OpenWithoutCreateFailsForAMissingKey) {
  auto k = regOpen(base + "\\missing", false);
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().code, 2);  // ERROR_FILE_NOT_FOUND / ENOENT
}

TEST_F(Registry, CreateMakesMissingParents) {
  RegKey leaf = create("a\\b\\c");
  EXPECT_TRUE(leaf.valid());
  // The parents are opened without the create flag, so they must already have been made by the
  // single call for the leaf.
  for (const char* sub : {"a", "a\\b", "a\\b\\c"}) {
    auto k = regOpen(base + "\\" + sub, false);
    EXPECT_TRUE(k) << sub;
  }
  // Opening an existing key with the create flag keeps its values.
  ASSERT_TRUE(regSetDWORD(leaf, "n", 5));
  RegKey again = create("a\\b\\c");
  EXPECT_EQ(regGet(again, "n").number, 5u);
}

// Every read is compared on both text and number, so the field that does not belong to the kind
// holds what the reader must give for it: 0 for a string, an empty text for a DWORD.
struct ValueCase {
  const char* name;
  bool dword;
  std::string text;
  uint32_t number;
};

TEST_F(Registry, ValuesReadBackAsWritten) {
  // Covers the default value (empty name), an empty string that must still count as found, a
  // non-ASCII name, and both ends of the 32-bit range.
  const ValueCase cases[] = {
      {"", false, "URL:MURN ORBENT", 0},
      {"URL Protocol", false, "", 0},
      {"ProxyServer", false, "127.0.0.1:2080", 0},
      {"ProxyOverride", false, "localhost;127.*;<local>", 0},
      {"Путь", false, R"("C:\Users\Иван\AppData\Local\MURN\MURN.exe",0)", 0},
      {"ProxyEnable", true, "", 1},
      {"Zero", true, "", 0},
      {"Max", true, "", 0xFFFFFFFFu},
  };
  RegKey key = create("values");
  for (const ValueCase& c : cases) {
    Status st = c.dword ? regSetDWORD(key, c.name, c.number) : regSetString(key, c.name, c.text);
    ASSERT_TRUE(st) << "'" << c.name << "': " << st.error().text;
  }
  // Read back through a second handle, as another part of the program would.
  auto again = regOpen(base + "\\values", false);
  ASSERT_TRUE(again);
  for (const ValueCase& c : cases) {
    RegValue v = regGet(*again, c.name);
    EXPECT_TRUE(v.found) << "'" << c.name << "'";
    EXPECT_EQ(v.text, c.text) << "'" << c.name << "'";
    EXPECT_EQ(v.number, c.number) << "'" << c.name << "'";
  }
}

TEST_F(Registry, MissingValueIsNotFound) {
  RegKey key = create("k");
  RegValue v = regGet(key, "nothing");
  EXPECT_FALSE(v.found);
  EXPECT_EQ(v.text, "");
  EXPECT_EQ(v.number, 0u);
  EXPECT_FALSE(regGet(key, "").found);  // no default value yet
}

TEST_F(Registry, RewritingAValueReplacesItsKind) {
  RegKey key = create("k");
  // The value changes from string to DWORD and back. After each write the field of the former kind
  // must be blank again: number 7 comes with an empty text, "again" with number 0.
  ASSERT_TRUE(regSetString(key, "v", "text"));
  ASSERT_TRUE(regSetDWORD(key, "v", 7));
  RegValue v = regGet(key, "v");
  EXPECT_EQ(v.number, 7u);
  EXPECT_EQ(v.text, "");
  ASSERT_TRUE(regSetString(key, "V", "again"));  // names compare without case
  v = regGet(key, "v");
  EXPECT_EQ(v.text, "again");
  EXPECT_EQ(v.number, 0u);
}

TEST_F(Registry, DeleteValueRemovesOneValueAndIgnoresMissingOnes) {
  RegKey key = create("k");
  ASSERT_TRUE(regSetString(key, "a", "1"));
  ASSERT_TRUE(regSetString(key, "b", "2"));
  ASSERT_TRUE(regDeleteValue(key, "a"));
  // The second delete of the same name must also report success.
  EXPECT_TRUE(regDeleteValue(key, "a"));
  EXPECT_FALSE(regGet(key, "a").found);
  EXPECT_EQ(regGet(key, "b").text, "2");
}

TEST_F(Registry, DeleteTreeRemovesTheKeyAndEverythingBelowOnly) {
  {
    // The inner block ends the handles' lifetime before the tree is deleted. The name tree2 begins
    // with tree, so a delete that matched by bare text prefix would take the sibling too.
    RegKey deep = create("tree\\x\\y");
    ASSERT_TRUE(regSetString(deep, "", "deep"));
    RegKey sibling = create("tree2");
    ASSERT_TRUE(regSetString(sibling, "", "kept"));
  }
  regDeleteTree(base + "\\tree");
  EXPECT_FALSE(regOpen(base + "\\tree\\x\\y", false));
  EXPECT_FALSE(regOpen(base + "\\tree", false));
  auto sibling = regOpen(base + "\\tree2", false);
  ASSERT_TRUE(sibling);
  EXPECT_EQ(regGet(*sibling, "").text, "kept");
  regDeleteTree(base + "\\tree");  // missing: nothing happens
  regDeleteTree("");               // never the whole hive
  EXPECT_TRUE(regOpen(base + "\\tree2", false));
}

TEST_F(Registry, KeyPathsCompareWithoutCase) {
  RegKey key = create("Mixed\\Case");
  ASSERT_TRUE(regSetDWORD(key, "n", 3));
  auto other = regOpen(base + "\\mixed\\CASE", false);
  ASSERT_TRUE(other);
  EXPECT_EQ(regGet(*other, "n").number, 3u);
}

TEST_F(Registry, TextsHoldingNulAreRefused) {
  RegKey key = create("k");
  // The explicit length 3 is needed: built from the literal alone, the string would stop at the
  // NUL and hold just "a", which is a valid text.
  EXPECT_FALSE(regSetString(key, "v", std::string("a\0b", 3)));
  EXPECT_FALSE(regGet(key, "v").found);
}

TEST_F(Registry, DamagedHiveIsKeptAsideAndReplaced) {
#ifdef _WIN32
  SKIP_ON_THIS_PLATFORM("the hive file exists only on POSIX");
#else
  std::string dir = joinPath(tmp_.path(), "murn");
  ASSERT_TRUE(makeDirs(dir));
  // The broken file must be there before the first open. Opening without create fails on it; the
  // create that follows starts a new hive, and the old bytes must turn up unchanged under the .bad
  // name.
  ASSERT_TRUE(writeFileAtomic(joinPath(dir, "registry.json"), "{not json"));
  EXPECT_FALSE(regOpen(base, false));
  RegKey key = create("k");
  ASSERT_TRUE(regSetDWORD(key, "n", 9));
  EXPECT_EQ(regGet(key, "n").number, 9u);
  EXPECT_EQ(readFile(joinPath(dir, "registry.json.bad")).value_or(""), "{not json");
#endif
}

// Without the user's own folders the hive is nowhere, rather than in the temporary folder that
// every user shares.
TEST_F(Registry, WithoutTheUsersFoldersNothingIsWritten) {
#ifdef _WIN32
  SKIP_ON_THIS_PLATFORM("the hive file exists only on POSIX");
#else
  test::TempDir shared;
  test::EnvGuard env;
  // TMPDIR leads to an empty folder of this test, so a fallback to the temporary folder would show
  // up as a murn folder in it.
  env.set("TMPDIR", shared.path());
  struct Case {
    const char* name;
    const char* config;  // XDG_CONFIG_HOME
  } cases[] = {{"neither variable", ""}, {"a relative XDG_CONFIG_HOME", "relative/config"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::EnvGuard profile;
    profile.set("HOME", "");
    profile.set("XDG_CONFIG_HOME", c.config);
    // Even with the create flag the open must fail, and with a message; the checks below then look
    // for folders left behind in either place.
    auto key = regOpen(base + "\\k", true);
    ASSERT_FALSE(key);
    EXPECT_FALSE(key.error().text.empty());
    EXPECT_FALSE(regOpen(base, false));
    EXPECT_FALSE(dirExists(joinPath(shared.path(), "murn")));
    EXPECT_FALSE(dirExists("relative"));
  }
#endif
}

// A FIFO in place of the hive is neither waited on nor read: it is kept aside at the first write.
TEST_F(Registry, AFifoInPlaceOfTheHiveIsKeptAside) {
#ifdef _WIN32
  SKIP_ON_THIS_PLATFORM("the hive file exists only on POSIX");
#else
  std::string dir = joinPath(tmp_.path(), "murn");
  ASSERT_TRUE(makeDirs(dir));
  // A plain blocking open of a FIFO for reading waits until a writer appears, and none ever does
  // here, so a reader that did not check the file type would hang the test.
  ASSERT_EQ(::mkfifo(joinPath(dir, "registry.json").c_str(), 0600), 0);
  EXPECT_FALSE(regOpen(base, false));
  RegKey key = create("k");
  ASSERT_TRUE(regSetDWORD(key, "n", 9));
  EXPECT_EQ(regGet(key, "n").number, 9u);
  EXPECT_TRUE(fileExists(joinPath(dir, "registry.json.bad")));
#endif
}

TEST_F(Registry, AWriteRemovesTemporaryHivesOfAKilledWriter) {
#ifdef _WIN32
  SKIP_ON_THIS_PLATFORM("the hive file exists only on POSIX");
#else
  std::string dir = joinPath(tmp_.path(), "murn");
  RegKey key = create("k");
  // Half-written text under a temporary name stands for a write that was cut short. It is put
  // there after the first create, so the second one is what must remove it.
  ASSERT_TRUE(writeFileAtomic(joinPath(dir, "registry.json.tmp-Ab12Cd"), "{\"half"));
  RegKey again = create("k");  // opening for reading and writing takes the writer's lock
  EXPECT_FALSE(fileExists(joinPath(dir, "registry.json.tmp-Ab12Cd")));
  ASSERT_TRUE(regSetDWORD(key, "n", 3));
  EXPECT_EQ(regGet(key, "n").number, 3u);
#endif
}

std::string numbered(int i) {
  std::string name = std::to_string(i);
  name.insert(name.begin(), 'v');
  return name;
}

TEST_F(Registry, ConcurrentWritersLoseNothing) {
  // The key has to exist before the threads start, since they open it without the create flag.
  RegKey key = create("many");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. The ranges do not overlap:
    // thread 2 writes v20 to v29.
    threads.emplace_back([&, t] {
      auto k = regOpen(base + "\\many", false);
      // A thread that cannot open the key just leaves; its ten missing values are then reported by
      // the loop after the joins.
      if (!k) return;
      for (int i = 0; i < 10; ++i)
        (void)regSetDWORD(*k, numbered(t * 10 + i), static_cast<uint32_t>(t * 10 + i));
    });
  }
  for (auto& th : threads) th.join();
  for (int i = 0; i < 40; ++i) {
    RegValue v = regGet(key, numbered(i));
    EXPECT_TRUE(v.found) << i;
    EXPECT_EQ(v.number, static_cast<uint32_t>(i));
  }
}

}  // namespace
}  // namespace murn
