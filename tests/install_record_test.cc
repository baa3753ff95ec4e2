/*
 * Feeds parseInstallRecord a table of records, sound and broken, and compares the folder and the
 * shortcut list it returns. Text that is not a complete JSON object gives an empty folder and no
 * shortcuts, while a value of the wrong type inside a sound object costs only that value.
 */
#include "desktop/install_record.h"

#include <gtest/gtest.h>

namespace murn {
namespace {

TEST(InstallRecord, ReadsFolderAndShortcutsAndSkipsWhatIsNotText) {
  struct Case {
    const char* name;
    const char* text;
    std::string dir;
    std::vector<std::string> shortcuts;
  };
  // In the truncated case the folder is complete before the cut, yet it must come back empty:
  // nothing is kept from text that fails to parse.
  const Case cases[] = {
      {"installer's own file",
       R"({"dir":"C:\\Users\\Иван\\AppData\\Local\\Programs\\MURN",)"
       R"("shortcuts":["C:\\S\\MURN ORBENT.lnk","C:\\D\\MURN ORBENT.lnk"]})",
       "C:\\Users\\Иван\\AppData\\Local\\Programs\\MURN",
       {"C:\\S\\MURN ORBENT.lnk", "C:\\D\\MURN ORBENT.lnk"}},
      {"escaped non-ASCII",
       R"({"dir":"C:\\\u0422\u0435\u0441\u0442\\MURN"})",
       "C:\\Тест\\MURN",
       {}},
      {"other keys ignored", R"({"version":"1.0.2","dir":"D:\\murn","x":[1]})", "D:\\murn", {}},
      {"wrong types skipped",
       R"({"dir":5,"shortcuts":["a",3,null,"",{"b":1},"c"]})",
       "",
       {"a", "c"}},
      {"shortcuts not a list", R"({"dir":"C:\\murn","shortcuts":"C:\\x.lnk"})", "C:\\murn", {}},
      {"empty file", "", "", {}},
      {"not JSON", "dir=C:\\murn", "", {}},
      {"truncated", R"({"dir":"C:\\murn","shortcuts":["a")", "", {}},
      {"not an object", R"(["C:\\murn"])", "", {}},
      {"invalid UTF-8", "{\"dir\":\"C:\\\\\xff\\\\murn\"}", "", {}},
  };
  for (const Case& c : cases) {
    InstallRecord rec = parseInstallRecord(c.text);
    EXPECT_EQ(rec.dir, c.dir) << c.name;
    EXPECT_EQ(rec.shortcuts, c.shortcuts) << c.name;
  }
}

}  // namespace
}  // namespace murn
