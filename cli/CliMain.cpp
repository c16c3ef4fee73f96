#include <unistd.h>

#include <csignal>
#include <iostream>

#include "cli/Cli.h"

int main(int argc, char** argv) {
  // A closed pipe on standard output is a write error to report, not a
  // signal that ends the program halfway through a batch.
  std::signal(SIGPIPE, SIG_IGN);
  return tavrix::RunCli(argc, argv, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
}
