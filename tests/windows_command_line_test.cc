/*
 * Compares the joined command line with exact expected text, first for single arguments, then for
 * the program name, for arguments without a program, and for a whole cmd.exe command. The expected
 * strings follow the way Windows programs split their command line back into arguments, so a
 * changed string means a started program would receive different arguments.
 */
#include <gtest/gtest.h>

#include "os/windows_command_line.h"

namespace murn {
namespace {

struct ArgCase {
  const char* name;
  std::string arg;
  // Expected text as it stands in the command line, including the surrounding quotes where the
  // argument needs them.
  std::string quoted;
};

TEST(WindowsCommandLine, QuotesEachArgumentForCommandLineToArgvW) {
  // Backslashes are doubled only when a quote follows, either one in the argument or the closing
  // one. So a\"b has one backslash before its quote and gets 2*1+1 = 3, while a\b stays as it is.
  const ArgCase cases[] = {
      {"plain", "run", "run"},
      {"empty", "", R"("")"},
      {"space", "a b", R"("a b")"},
      {"tab", "a\tb", "\"a\tb\""},
      {"newline", "a\nb", "\"a\nb\""},
      {"quote", R"(a"b)", R"("a\"b")"},
      {"lone quote", R"(")", R"("\"")"},
      {"quoted words", R"(say "hi")", R"("say \"hi\"")"},
      {"backslash without quote", R"(a\b)", R"(a\b)"},
      {"backslash before quote", R"(a\"b)", R"("a\\\"b")"},
      {"two backslashes before quote", R"(a\\"b)", R"("a\\\\\"b")"},
      {"trailing backslash, no quoting", R"(C:\Dir\)", R"(C:\Dir\)"},
      {"trailing backslash inside quotes", R"(C:\My Dir\)", R"("C:\My Dir\\")"},
      {"two trailing backslashes inside quotes", R"(a b\\)", R"("a b\\\\")"},
      {"UNC path", R"(\\server\share)", R"(\\server\share)"},
      {"Cyrillic", "Иван", "Иван"},
      {"Cyrillic path with space", R"(C:\Users\Иван Петров\run\config.json)",
       R"("C:\Users\Иван Петров\run\config.json")"},
      {"shell characters stay", "a&b|c<d>e^f%g%", "a&b|c<d>e^f%g%"},
  };
  for (const ArgCase& c : cases) {
    EXPECT_EQ(windowsCommandLine("prog", {c.arg}), "prog " + c.quoted) << c.name;
  }
}

TEST(WindowsCommandLine, ProgramIsOnlyWrappedNeverEscaped) {
  EXPECT_EQ(windowsCommandLine(R"(C:\p\sing-box.exe)", {}), R"(C:\p\sing-box.exe)");
  // The last backslash stays single, because Windows reads the program name up to the next quote
  // without treating backslashes as escapes.
  EXPECT_EQ(windowsCommandLine(R"(C:\Program Files\a\)", {}), R"("C:\Program Files\a\")");
  EXPECT_EQ(windowsCommandLine("", {}), R"("")");
  EXPECT_EQ(
      windowsCommandLine(R"(C:\Users\Иван\AppData\Local\MURN\core\1.12.25\sing-box.exe)",
                         {"run", "-c", R"(C:\Users\Иван\AppData\Local\MURN\run\config.json)", "-D",
                          R"(C:\Users\Иван\AppData\Local\MURN\run)", "--disable-color"}),
      R"(C:\Users\Иван\AppData\Local\MURN\core\1.12.25\sing-box.exe run -c )"
      R"(C:\Users\Иван\AppData\Local\MURN\run\config.json -D )"
      R"(C:\Users\Иван\AppData\Local\MURN\run --disable-color)");
}

// The parameters of the elevated start, which names its program apart.
TEST(WindowsCommandLine, ArgumentsAloneForTheElevatedStart) {
  EXPECT_EQ(windowsArguments({}), "");
  // An empty argument must leave a visible pair of quotes, or the receiver would count one
  // argument fewer.
  EXPECT_EQ(windowsArguments({""}), R"("")");
  EXPECT_EQ(windowsArguments({"--helper", "17863", R"(C:\Program Files\MURN\)"}),
            R"(--helper 17863 "C:\Program Files\MURN\\")");
}

TEST(WindowsCommandLine, CmdDeleteCommandIsOneQuotedArgument) {
  // The spaces cause the quoting, not & or >, which alone would stay bare.
  EXPECT_EQ(windowsCommandLine("cmd.exe", {"/c", R"(ping -n 3 127.0.0.1 >nul & rmdir /s /q C:\M)"}),
            R"(cmd.exe /c "ping -n 3 127.0.0.1 >nul & rmdir /s /q C:\M")");
}

}  // namespace
}  // namespace murn
