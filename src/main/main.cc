/*
 * Prints "murn" with a newline and exits with code 0.
 */
#include <cstdio>

int main() {
  std::puts("murn");
  return 0;
}
