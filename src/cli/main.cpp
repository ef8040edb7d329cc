// brinwex: the command-line client and terminal dashboard of brinwexd.
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/run.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto in = brinwex::base::File::FromFd(STDIN_FILENO);
  auto out = brinwex::base::File::FromFd(STDOUT_FILENO);
  auto err = brinwex::base::File::FromFd(STDERR_FILENO);
  brinwex::errors::Error e = brinwex::cli::run(args, in, out, err);
  bool print = false;
  int status = brinwex::cli::exitStatus(e, print);
  if (print) (void)err.Write(e.Text() + "\n");
  return status;
}
