/*
 * Copies argv into owned strings; a null entry becomes "", which keeps positions.
 */
#include "os/command_args.h"

namespace murn {

std::vector<std::string> commandArgs(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] ? argv[i] : "");
  return out;
}

}  // namespace murn
