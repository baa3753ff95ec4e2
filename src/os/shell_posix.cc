/*
 * Carries out the shell actions with command-line tools and the standard streams. Elevation and
 * links go through startDetached, questions and messages go to standard error, and the page
 * address alone goes to standard output. openURL and askYesNo leave the decision to isWebLink and
 * isYesAnswer.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "os/files.h"
#include "os/paths.h"
#include "os/process.h"
#include "os/shell.h"
#include "os/sys_error.h"
#include "util/strings.h"

namespace murn {
namespace {

// The first executable `name` in a folder of PATH, or "".
std::string findOnPath(const std::string& name) {
  // An empty entry would mean the current folder: not trusted.
  std::string path = getEnv("PATH");
  for (std::string_view dir : splitNonEmpty(path, ':')) {
    std::string candidate = joinPath(std::string(dir), name);
    if (fileExists(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace

Status runElevated(const std::string& program, const std::vector<std::string>& args) {
  std::string pkexec = findOnPath("pkexec");
  if (pkexec.empty()) return std::unexpected(Error{"pkexec was not found on PATH", ENOENT});
  // pkexec takes the program as its first argument, with the program's own arguments after it.
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  return startDetached(pkexec, all);
}

void openURL(const std::string& link) {
  if (!isWebLink(link)) return;
  (void)startDetached("xdg-open", {link});
}

void messageBox(const std::string& title, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

void infoBox(const std::string& title, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

void announcePage(const std::string& address) {
  std::printf("%s\n", address.c_str());
  // Standard output is buffered in full when it is a pipe or a file, so the line could otherwise
  // wait there.
  std::fflush(stdout);
}

bool askYesNo(const std::string& title, const std::string& text) {
  std::fprintf(stderr, "%s: %s [y/N] ", title.c_str(), text.c_str());
  std::fflush(stderr);
  std::string line;
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') line += static_cast<char>(c);
  // A last line without a line break still counts: "y" and then the end of input is a yes.
  if (c == EOF && line.empty()) return false;
  return isYesAnswer(line);
}

bool isAdmin() {
  return ::geteuid() == 0;
}

void refreshInternetSettings() {}

}  // namespace murn
