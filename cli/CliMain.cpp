#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "cli/Cli.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Large arrays come from the system and go back to it when freed: the
  // working arrays of a detection are returned as soon as it ends, instead
  // of staying in the heap once glibc has raised its threshold for them.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  // A closed pipe on standard output is a write error to report, not a
  // signal that ends the program halfway through a batch.
  std::signal(SIGPIPE, SIG_IGN);
  return tavrix::RunCli(argc, argv, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
}
