/*
 * Puts the setpriv switches that change user and group ahead of the given command and collects
 * what it prints.
 */
#include "support/other_user.h"

#include "os/process.h"

namespace murn::test {

std::string asOtherUser(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  all.insert(all.end(), args.begin(), args.end());
  auto child = ChildProcess::start("/usr/bin/setpriv", all);
  if (!child) return "start failed: " + child.error().text;
  std::string out;
  char buf[4096];
  // Reads to the end before waiting, so a child with much output is not left blocked on writing.
  for (size_t n; (n = child->read(buf, sizeof buf)) > 0;) out.append(buf, n);
  (void)child->wait();
  return out;
}

}  // namespace murn::test
