// The real System: steady clock and sleeps, unix sockets through ipc's
// transport (which accepts only a peer of the same user), the service's
// "shutdown" over an ipc::Client, and processes through platform.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "cli/daemon/control.hpp"
#include "core/base/files.hpp"
#include "core/ipc/client.hpp"
#include "core/ipc/discovery.hpp"
#include "core/ipc/transport.hpp"
#include "core/types/kinds.hpp"
#include "core/types/methods.hpp"
#include "platform/procinfo.hpp"
#include "platform/process.hpp"

namespace brinwex::daemon {

// Defined in foreground.cpp; RealSystem installs it as the foreground path of daemon start.
errors::Error runAttached(const std::vector<std::string>& argv, base::File& out, base::File& err);

namespace {

// Adapts an ipc::Client to ServiceLink; the link holds a share of the client and closes it when
// destroyed.
class IpcLink : public ServiceLink {
 public:
  explicit IpcLink(std::shared_ptr<ipc::Client> client) : client_(std::move(client)) {}
  ~IpcLink() override { (void)client_->Close(); }

  // Sends the shutdown method; on a call error ok is left untouched, otherwise it takes the
  // service's OK field.
  errors::Error Shutdown(const base::Context& ctx, const ShutdownRequest& req, bool& ok) override {
    types::ShutdownParams params;
    params.Reason = req.reason;
    params.GraceSeconds = req.grace_seconds.value_or(0);  // 0 is left out
    types::ShutdownResult result;
    if (auto e = client_->Call(ctx, types::MethodShutdown, params, &result)) return e;
    ok = result.OK;
    return {};
  }

 private:
  std::shared_ptr<ipc::Client> client_;
};

// Returns the first line of path, empty when the file cannot be opened, cut to 4096 bytes before
// the "#!" parsing sees it.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (in) std::getline(in, line);
  if (line.size() > 4096) line.resize(4096);
  return line;
}

// A process counts only while it is alive and its executable path can be read; an unreadable
// command line is treated as empty, so then only the executable's own name can match.
bool IsDaemonProcess(pid_t pid) {
  if (!platform::ProcessAlive(pid)) return false;
  auto exe = platform::ExecutablePath(pid);
  if (!exe) return false;  // gone, a zombie, or not ours to inspect
  auto argv = platform::CommandLine(pid);
  return looksLikeDaemon(*exe, argv ? *argv : std::vector<std::string>{}, FirstLine);
}

}  // namespace

// Prefers a brinwexd next to this program's own executable; only when none exists there does it
// ask platform::LookPath.
errors::Result<std::string> resolveDaemonBin() {
  if (auto self = platform::ExecutablePath(::getpid())) {
    std::string candidate = base::JoinPath(base::DirName(*self), "brinwexd");
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0) return candidate;
  }
  auto found = platform::LookPath("brinwexd");
  if (!found) return errors::Error::Wrap("cannot locate brinwexd binary", found.error());
  return *found;
}

System RealSystem() {
  System sys;
  sys.now = [] { return base::Clock::now(); };
  sys.sleep = [](nanoseconds d) { std::this_thread::sleep_for(d); };
  // Connects and closes at once: this checks reachability only, and no request is sent.
  sys.probe = [](const std::string& socket) {
    ipc::UnixTransport transport;
    auto conn = transport.Dial(socket);
    if (!conn) return false;
    (void)(*conn)->Close();
    return true;
  };
  sys.dial = [](const std::string& socket) -> errors::Result<std::unique_ptr<ServiceLink>> {
    ipc::UnixTransport transport;
    auto client = ipc::Dial(transport, socket);
    if (!client) return client.error();
    return std::unique_ptr<ServiceLink>(new IpcLink(*client));
  };
  sys.daemonBin = resolveDaemonBin;
  // The service is not our child: the system collects its exit.
  sys.spawn = [](const std::vector<std::string>& argv) { return platform::StartDetached(argv); };
  sys.runAttached = runAttached;
  sys.alive = platform::ProcessAlive;
  sys.isDaemon = IsDaemonProcess;
  // A pid of 0 or below would make kill signal a process group or every permitted process, so such
  // pids are refused.
  sys.kill = [](pid_t pid, int sig) -> errors::Error {
    if (pid <= 0) return errors::Error::New("invalid pid " + std::to_string(pid));
    if (::kill(pid, sig) != 0) return errors::Error::New(base::ErrnoText(errno));
    return {};
  };
  return sys;
}

}  // namespace brinwex::daemon
