// The dashboard on its own, for end-to-end tests and the demo: the root
// model over the command line's IPC dispatcher (socket from the
// configuration directory, as brinwex resolves it) in a full-screen tui
// program. No sign-in gate and no service autostart: that is brinwex's own
// launch. The dashboard log goes to "brinwex-tui.log" in the configuration
// directory when it can be opened.
#include <fcntl.h>

#include <cstdio>
#include <filesystem>

#include "cli/dispatcher/ipc_dispatcher.hpp"
#include "core/config/paths.hpp"
#include "core/logging/dashboard.hpp"
#include "tui/program.hpp"
#include "ui/app/model.hpp"

using namespace brinwex;

int main() {
  std::optional<base::File> sink;
  const auto resolved = config::ResolveConfigDir();
  const std::string& dir = resolved.path;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const int fd = resolved.refused ? -1
                                  : ::open((dir + "/brinwex-tui.log").c_str(),
                                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) sink = base::File::FromFd(fd);
  auto log = logging::New(sink, 0);
  auto handle = cli::newIPCDispatcher(log.logger);
  errors::Error err;
  {
    auto model = app::New(log.logger, log.ring, app::buildVersion(), handle.dispatcher);
    tui::Options opts;
    opts.alt_screen = true;
    tui::Program program(*model, opts);
    log.logger.Info("tui.start");
    err = program.Run();
  }
  handle.shutdown();
  if (err) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 1;
  }
  return 0;
}
