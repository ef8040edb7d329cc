// brinwex: the command-line client and terminal dashboard of brinwexd.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/run.hpp"
#include "core/base/unique_fd.hpp"

namespace {

// A standard stream the caller closed (`brinwex daemon stop >&-`) is opened
// on /dev/null before anything else opens a file: the first file opened
// (the log sink) would otherwise take its number and receive the output.
void openClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: fd itself, which then stays open for good.
    brinwex::base::UniqueFd null(::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY));
    if (null.Get() == fd) {
      (void)null.Release();
    } else if (null) {
      (void)::dup2(null.Get(), fd);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  openClosedStandardStreams();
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
