/*
 * Decides from text alone whether a link is a web link and whether a typed line means yes.
 */
#include "os/shell.h"

namespace murn {

bool isWebLink(const std::string& link) {
  auto startsWith = [&](const std::string& prefix) {
    if (link.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      char c = link[i];
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return startsWith("http://") || startsWith("https://");
}

bool isYesAnswer(const std::string& line) {
  size_t begin = line.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return false;
  size_t end = line.find_last_not_of(" \t\r\n");
  std::string word = line.substr(begin, end - begin + 1);
  // The whole word must match, so "yes" is a no.
  return word == "y" || word == "Y" || word == "д" || word == "Д";
}

}  // namespace murn
