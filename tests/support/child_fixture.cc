/*
 * Finds the process tests' child program and takes its output apart: readAll drains it, splitLines
 * cuts it into lines.
 */
#include "support/child_fixture.h"

#include "os/files.h"
#include "os/paths.h"

namespace murn::test {

std::string childFixture() {
  std::string path = joinPath(parentDir(exePath().value_or("")), "child_fixture");
  return fileExists(path) ? path : path + ".exe";
}

std::string readAll(ChildProcess& child) {
  std::string out;
  char buf[4096];
  while (size_t n = child.read(buf, sizeof buf)) out.append(buf, n);
  std::erase(out, '\r');
  return out;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // No line feed left: the rest is the last line. A final "\n" adds no empty line, so "a\n"
    // gives one.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace murn::test
