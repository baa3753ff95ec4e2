// The process entry: the arguments as UTF-8, then the role they select. Returning ends the
// process with exit code 0.
#include "os/command_args.h"
#include "roles/roles.h"

int main(int argc, char** argv) {
  murn::runMain(murn::commandArgs(argc, argv));
  return 0;
}
