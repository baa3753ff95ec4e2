#include "desktop/system_proxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "os/files.h"
#include "os/paths.h"
#include "os/registry.h"
#include "support/deep_json.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace murn {
namespace {

// The four values as a user may have them; nullopt = the value does not exist.
struct ProxyValues {
  std::optional<uint32_t> enable;
  std::optional<std::string> server;
  std::optional<std::string> override;
  std::optional<std::string> pac;  // AutoConfigURL, the setup script
  bool operator==(const ProxyValues&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ProxyValues& v) {
  os << "{enable=" << (v.enable ? std::to_string(*v.enable) : "-")
     << " server=" << v.server.value_or("-") << " override=" << v.override.value_or("-")
     << " pac=" << v.pac.value_or("-") << "}";
  return os;
}

const std::string ownServer = "127.0.0.1:2080";

ProxyValues readValues() {
  Result<RegKey> key = regOpen(internetSettingsKey, true);
  EXPECT_TRUE(key);
  if (!key) return {};
  ProxyValues v;
  RegValue e = regGet(*key, "ProxyEnable"), s = regGet(*key, "ProxyServer"),
           o = regGet(*key, "ProxyOverride"), p = regGet(*key, "AutoConfigURL");
  if (e.found) v.enable = e.number;
  if (s.found) v.server = s.text;
  if (o.found) v.override = o.text;
  if (p.found) v.pac = p.text;
  return v;
}

void writeValues(const ProxyValues& v) {
  Result<RegKey> key = regOpen(internetSettingsKey, true);
  ASSERT_TRUE(key);
  if (v.enable) {
    ASSERT_TRUE(regSetDWORD(*key, "ProxyEnable", *v.enable));
  } else {
    ASSERT_TRUE(regDeleteValue(*key, "ProxyEnable"));
  }
  for (auto [name, val] : {std::pair{"ProxyServer", &v.server},
                           {"ProxyOverride", &v.override},
                           {"AutoConfigURL", &v.pac}}) {
    if (*val) {
      ASSERT_TRUE(regSetString(*key, name, **val));
    } else {
      ASSERT_TRUE(regDeleteValue(*key, name));
    }
  }
}

// The Run value that repairs the proxy at the next logon; nullopt when there is none.
std::optional<std::string> repairValue() {
  Result<RegKey> key = regOpen(runKey, false);
  if (!key) return std::nullopt;
  RegValue v = regGet(*key, repairValueName);
  return v.found ? std::optional(v.text) : std::nullopt;
}

void setRepairValue(const std::optional<std::string>& v) {
  if (!v) {
    removeRepairValue();
    return;
  }
  Result<RegKey> key = regOpen(runKey, true);
  ASSERT_TRUE(key);
  ASSERT_TRUE(regSetString(*key, repairValueName, *v));
}

// On POSIX the hive lies in a temporary folder; under Wine the test works on the real per-user
// Internet Settings of the prefix (hence "Serial") and puts the values found there back.
class SystemProxySerial : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_CONFIG_HOME", tmp_.path());
    env_.set("LOCALAPPDATA", tmp_.path());
    saved_ = readValues();
    savedRepair_ = repairValue();
    backup = tmp_.file("proxy-backup.json");
  }
  void TearDown() override {
    writeValues(saved_);
    setRepairValue(savedRepair_);
  }

  std::optional<std::string> backupText() {
    Result<std::string> t = readFile(backup);
    return t ? std::optional(*t) : std::nullopt;
  }

  std::string backup;

 private:
  test::TempDir tmp_;
  test::EnvGuard env_;
  ProxyValues saved_;
  std::optional<std::string> savedRepair_;
};

// UserScript: the user sets a setup script of their own (newScript) while the proxy is on.
enum class Op { On, Off, Recover, UserScript };
const std::string userScript = "http://wpad.corp/proxy.pac";
const std::string newScript = "http://pac.corp/new.pac";
// A backup as the released 1.0.2 wrote it: no setup script member.
const std::string oldBackup =
    R"({"enable":1,"server":"10.0.0.1:3128","override":"*.corp;<local>","hasSrv":true,"hasOvr":true})";

TEST_F(SystemProxySerial, Cases) {
  const ProxyValues user{1, "10.0.0.1:3128", "*.corp;<local>"};
  const ProxyValues on{1, ownServer, proxyOverrideList};
  ProxyValues scriptUser = user, onWithScript = on, onWithNewScript = on;
  scriptUser.pac = userScript;
  onWithScript.pac = userScript;
  onWithNewScript.pac = newScript;
  ProxyValues scriptUserNew = scriptUser;
  scriptUserNew.pac = newScript;
  ProxyValues userNew = user;
  userNew.pac = newScript;
  struct Case {
    const char* name;
    ProxyValues before;
    std::optional<std::string> backupBefore;
    std::vector<Op> ops;
    ProxyValues after;
    std::optional<std::string> backupAfter;
  } cases[] = {
      {"no values at all", {}, {}, {Op::On, Op::Off}, {0, {}, {}}, {}},
      {"user's own proxy comes back", user, {}, {Op::On, Op::Off}, user, {}},
      {"on twice keeps the first backup", user, {}, {Op::On, Op::On, Op::Off}, user, {}},
      {"on leaves the proxy pointed at the core",
       user,
       {},
       {Op::On},
       on,
       R"({"enable":1,"server":"10.0.0.1:3128","override":"*.corp;\u003clocal\u003e","hasSrv":true,"hasOvr":true,"pac":"","hasPac":false})"},
      {"first on without values saves zeroes",
       {},
       {},
       {Op::On},
       on,
       R"({"enable":0,"server":"","override":"","hasSrv":false,"hasOvr":false,"pac":"","hasPac":false})"},
      {"off without backup leaves someone else's proxy", user, {}, {Op::Off}, user, {}},
      {"off without backup switches our own address off",
       {1, ownServer, "x"},
       {},
       {Op::Off},
       {0, ownServer, "x"},
       {}},
      {"empty backup object restores zeroes", on, "{}", {Op::Off}, {0, {}, {}}, {}},
      // A damaged backup goes aside (DamagedBackups): with the program's own values on the
      // system the way back switches the proxy off, and so does the backup of them.
      {"damaged backup goes aside and our own proxy is switched off",
       on,
       "not json",
       {Op::Off},
       {0, ownServer, proxyOverrideList},
       {}},
      {"our own values are saved switched off",
       on,
       {},
       {Op::On},
       on,
       R"({"enable":0,"server":"127.0.0.1:2080","override":"localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;192.168.*;\u003clocal\u003e","hasSrv":true,"hasOvr":true,"pac":"","hasPac":false})"},
      {"recover restores after a crash",
       on,
       R"({"enable":1,"server":"10.0.0.1:3128","override":"*.corp;<local>","hasSrv":true,"hasOvr":true,"extra":5})",
       {Op::Recover},
       user,
       {}},
      {"recover without backup changes nothing", on, {}, {Op::Recover}, on, {}},
      {"backup of a wrong type is not used",
       {1, "10.9.9.9:1"},
       R"({"enable":"1"})",
       {Op::Off},
       {1, "10.9.9.9:1"},
       {}},
      // The setup script: Windows prefers it to a manual proxy, so it is out while the proxy is on.
      {"on takes the setup script out into the backup",
       scriptUser,
       {},
       {Op::On},
       on,
       R"({"enable":1,"server":"10.0.0.1:3128","override":"*.corp;\u003clocal\u003e","hasSrv":true,"hasOvr":true,"pac":"http://wpad.corp/proxy.pac","hasPac":true})"},
      {"off gives the setup script back", scriptUser, {}, {Op::On, Op::Off}, scriptUser, {}},
      {"recover gives the setup script back",
       scriptUser,
       {},
       {Op::On, Op::Recover},
       scriptUser,
       {}},
      {"a script the user sets while on is not taken out by the switch",
       user,
       {},
       {Op::On, Op::UserScript},
       onWithNewScript,
       R"({"enable":1,"server":"10.0.0.1:3128","override":"*.corp;\u003clocal\u003e","hasSrv":true,"hasOvr":true,"pac":"","hasPac":false})"},
      {"a script the user sets while on stays after off",
       user,
       {},
       {Op::On, Op::UserScript, Op::Off},
       userNew,
       {}},
      {"a script the user changes while on stays after off",
       scriptUser,
       {},
       {Op::On, Op::UserScript, Op::Off},
       scriptUserNew,
       {}},
      {"a later on records the user's new script in the backup",
       scriptUser,
       {},
       {Op::On, Op::UserScript, Op::On},
       on,
       R"({"enable":1,"server":"10.0.0.1:3128","override":"*.corp;\u003clocal\u003e","hasSrv":true,"hasOvr":true,"pac":"http://pac.corp/new.pac","hasPac":true})"},
      {"the recorded new script comes back",
       scriptUser,
       {},
       {Op::On, Op::UserScript, Op::On, Op::Off},
       scriptUserNew,
       {}},
      // A backup of 1.0.2, which left the script in place while connected.
      {"recover with a backup of 1.0.2 leaves the script as it is",
       onWithScript,
       oldBackup,
       {Op::Recover},
       scriptUser,
       {}},
      {"recover with a backup of 1.0.2 and no script adds none",
       on,
       oldBackup,
       {Op::Recover},
       user,
       {}},
      {"on over a backup of 1.0.2 records the script and takes it out",
       onWithScript,
       oldBackup,
       {Op::On},
       on,
       R"({"enable":1,"server":"10.0.0.1:3128","override":"*.corp;\u003clocal\u003e","hasSrv":true,"hasOvr":true,"pac":"http://wpad.corp/proxy.pac","hasPac":true})"},
      {"on and off over a backup of 1.0.2 give the script back",
       onWithScript,
       oldBackup,
       {Op::On, Op::Off},
       scriptUser,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeValues(c.before);
    (void)removeFile(backup);
    if (c.backupBefore) {
      ASSERT_TRUE(writeFileAtomic(backup, *c.backupBefore));
    }
    for (Op op : c.ops) {
      if (op == Op::Recover) {
        recoverProxy(backup);
      } else if (op == Op::UserScript) {
        Result<RegKey> key = regOpen(internetSettingsKey, true);
        ASSERT_TRUE(key);
        ASSERT_TRUE(regSetString(*key, "AutoConfigURL", newScript));
      } else {
        Status s = setSystemProxy(op == Op::On, op == Op::On ? ownServer : "", backup);
        EXPECT_TRUE(s) << (s ? "" : s.error().text);
      }
    }
    EXPECT_EQ(readValues(), c.after);
    EXPECT_EQ(backupText(), c.backupAfter);
    // The logon repair is there exactly while the proxy is on (the user's own changes aside).
    std::optional<std::string> want;
    auto lastSwitch =
        std::find_if(c.ops.rbegin(), c.ops.rend(), [](Op op) { return op != Op::UserScript; });
    if (lastSwitch != c.ops.rend() && *lastSwitch == Op::On)
      want = repairCommand(exePath().value_or("?"));
    EXPECT_EQ(repairValue(), want);
  }
}

TEST_F(SystemProxySerial, RepairValueNamesThisProgram) {
  writeValues({});
  (void)removeFile(backup);
  ASSERT_TRUE(setSystemProxy(true, ownServer, backup));
  std::optional<std::string> exe = exePath();
  ASSERT_TRUE(exe);
  EXPECT_EQ(repairValue(), "\"" + *exe + "\" --restore-proxy");
  ASSERT_TRUE(setSystemProxy(false, "", backup));
  EXPECT_EQ(repairValue(), std::nullopt);
}

// A backup that cannot be read costs the user nothing: it goes aside as it is, the values on the
// system are saved afresh at the "on" and come back at the "off"; a log line says where it went.
TEST_F(SystemProxySerial, DamagedBackups) {
  const ProxyValues user{1, "corp.example:3128", "*.corp;<local>", userScript};
  const std::string cut = R"({"enable":1,"server":"corp.example:3128","override":"*.co)";
  struct Case {
    const char* name;
    std::string text;   // the damaged backup's bytes
    bool fifo = false;  // a FIFO in its place instead (POSIX)
  } cases[] = {
      {"cut short", cut},
      {"empty", ""},
      {"of the wrong type", R"({"enable":"1","server":7})"},
      {"not an object", "[1,2]"},
      {"not UTF-8", "{\"server\":\"corp\xff\xfe\"}"},
      {"nested too deep", test::deepArrays(500000)},
      {"a FIFO", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    if (c.fifo) continue;  // no FIFO in a Windows folder
#endif
    for (bool recoverFirst : {false, true}) {
      SCOPED_TRACE(recoverFirst ? "start-up repair, on, off" : "on, off");
      writeValues(user);
      (void)removeFile(backup);
      (void)removeFile(backup + ".damaged");
#ifndef _WIN32
      if (c.fifo) {
        ASSERT_EQ(::mkfifo(backup.c_str(), 0600), 0);
      } else
#endif
      {
        ASSERT_TRUE(writeFileAtomic(backup, c.text));
      }
      std::vector<std::string> log;
      auto note = [&log](const std::string& line) { log.push_back(line); };
      if (recoverFirst) recoverProxy(backup, note);
      ASSERT_TRUE(setSystemProxy(true, ownServer, backup, note));
      EXPECT_EQ(readValues(), (ProxyValues{1, ownServer, proxyOverrideList}));
      ASSERT_TRUE(setSystemProxy(false, "", backup, note));
      EXPECT_EQ(readValues(), user);
      EXPECT_FALSE(fileExists(backup));
      if (!c.fifo) {
        EXPECT_EQ(readFile(backup + ".damaged").value_or("?"), c.text);
      }
      EXPECT_TRUE(fileExists(backup + ".damaged"));
      ASSERT_EQ(log.size(), 1u);
      EXPECT_NE(log[0].find(backup + ".damaged"), std::string::npos) << log[0];
    }
  }
}

// With the program's own values on the system and nothing readable saved, what the user had is
// not known: the proxy is switched off, the log says so, and an earlier damaged copy is not
// overwritten.
TEST_F(SystemProxySerial, DamagedBackupOverOurOwnValues) {
  writeValues({1, ownServer, proxyOverrideList});
  (void)removeFile(backup + ".damaged");
  (void)removeFile(backup + ".damaged-2");
  ASSERT_TRUE(writeFileAtomic(backup + ".damaged", "older"));
  ASSERT_TRUE(writeFileAtomic(backup, "{\"enable\":1,"));
  std::vector<std::string> log;
  recoverProxy(backup, [&log](const std::string& line) { log.push_back(line); });
  EXPECT_EQ(readValues(), (ProxyValues{0, ownServer, proxyOverrideList}));
  EXPECT_EQ(readFile(backup + ".damaged").value_or(""), "older");
  EXPECT_EQ(readFile(backup + ".damaged-2").value_or(""), "{\"enable\":1,");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find(backup + ".damaged-2"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("выключен"), std::string::npos) << log[1];
  EXPECT_EQ(repairValue(), std::nullopt);
}

// A value left by a run whose folder has gone, or by a power loss after the last "off": the
// start-up repair removes it even with nothing to restore, and touches no proxy value.
TEST_F(SystemProxySerial, RecoverWithoutBackupRemovesTheRepairValue) {
  const ProxyValues user{1, "10.0.0.1:3128", "*.corp", userScript};
  writeValues(user);
  (void)removeFile(backup);
  setRepairValue("\"C:\\gone\\MURN.exe\" --restore-proxy");
  recoverProxy(backup);
  EXPECT_EQ(repairValue(), std::nullopt);
  EXPECT_EQ(readValues(), user);
}

// A Stop's "off" racing the start path's "on": whatever the order, the "off" that comes last
// leaves the user's own values.
TEST_F(SystemProxySerial, OverlappingCallsKeepTheUsersValues) {
  const ProxyValues user{1, "10.0.0.1:3128", "*.corp"};
  writeValues(user);
  (void)removeFile(backup);
  constexpr int rounds = 100;
  std::thread onThread([&] {
    for (int i = 0; i < rounds; ++i) (void)setSystemProxy(true, ownServer, backup);
  });
  for (int i = 0; i < rounds; ++i) (void)setSystemProxy(false, "", backup);
  onThread.join();
  ASSERT_TRUE(setSystemProxy(false, "", backup));
  EXPECT_EQ(readValues(), user);
  EXPECT_FALSE(fileExists(backup));
}

TEST(ProxyBackup, DecodeRejectsWrongShapes) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
  } cases[] = {
      {"empty object", "{}", true},
      {"unknown keys ignored", R"({"x":[1],"enable":3})", true},
      {"array", "[]", false},
      {"negative", R"({"enable":-1})", false},
      {"too big", R"({"enable":4294967296})", false},
      {"max", R"({"enable":4294967295})", true},
      {"text flag", R"({"hasSrv":"true"})", false},
      {"garbage", "{", false},
      {"script flag as a number", R"({"hasPac":1})", false},
      {"script not a text", R"({"pac":true,"hasPac":true})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(bool(decodeProxyBackup(c.text)), c.ok) << c.name;
  ProxyBackup b{7, "s<", "o&", true, false};
  Result<ProxyBackup> back = decodeProxyBackup(encodeProxyBackup(b));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->enable, 7u);
  EXPECT_EQ(back->server, "s<");
  EXPECT_EQ(back->override, "o&");
  EXPECT_TRUE(back->hasSrv);
  EXPECT_FALSE(back->hasOvr);
  EXPECT_FALSE(back->pacKnown) << "a record without the script writes no script members";

  ProxyBackup withScript{1, "", "", false, false, "http://a/p.pac", true, true};
  EXPECT_EQ(
      encodeProxyBackup(withScript),
      R"({"enable":1,"server":"","override":"","hasSrv":false,"hasOvr":false,"pac":"http://a/p.pac","hasPac":true})");
  back = decodeProxyBackup(encodeProxyBackup(withScript));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->pacKnown);
  EXPECT_TRUE(back->hasPac);
  EXPECT_EQ(back->pac, "http://a/p.pac");
  // Written by 1.0.2: read, and the script is not known.
  back = decodeProxyBackup(
      R"({"enable":1,"server":"10.0.0.1:3128","override":"*.corp","hasSrv":true,"hasOvr":true})");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->server, "10.0.0.1:3128");
  EXPECT_FALSE(back->pacKnown);
}

}  // namespace
}  // namespace murn
