/*
 * Opens the sign-in URL. NewOpener picks LoggingOpener or ExecOpener from the environment, and
 * ExecOpener asks preferredDarwinBrowser for a browser name before starting `open` found on PATH,
 * passing -a and that name only when one was found.
 */
#include "cli/login/opener.hpp"

#include "cli/login/server.hpp"
#include "core/base/text.hpp"
#include "platform/process.hpp"

namespace brinwex::login {

namespace {

constexpr const char* kPreferredBrowsers[] = {"Google Chrome", "Firefox",  "Microsoft Edge", "Brave Browser",
                                              "Arc",           "Chromium", "Vivaldi",        "Opera"};

// A probe of `open -Ra` that hangs must not hold the sign-in up for ever.
constexpr auto kProbeLimit = std::chrono::seconds(10);

}  // namespace

errors::Error LoggingOpener::Open(const std::string& url) {
  logging::Logger l = logger_ ? *logger_ : defaultLogger();
  l.Info("login.opener.stub", {{"url", url}});
  return {};
}

std::string preferredDarwinBrowser(const base::Env& env) {
  std::string named = env.Get("BRINWEX_LOGIN_BROWSER");
  if (!named.empty()) return named;
  for (const char* name : kPreferredBrowsers) {
    // Each probe gets a fresh 10 s context rather than sharing one, so the limits add up across
    // the list. A probe that fails to run or exits non-zero moves on to the next name.
    auto ctx = base::Context::WithTimeout(base::Context::Background(), kProbeLimit);
    auto r = platform::Run(ctx, {"open", "-Ra", name});
    if (r && r->exit_code == 0) return name;
  }
  return "";
}

errors::Error ExecOpener::Open(const std::string& url) {
  std::string browser = preferredDarwinBrowser();
  auto fail = [](const errors::Error& cause) {
    return errors::Error::Wrap("login: opener " + base::Quote("open"), cause);
  };
  auto path = platform::LookPath("open");
  if (!path) return fail(path.error());
  std::vector<std::string> argv{*path};
  if (!browser.empty()) {
    argv.push_back("-a");
    argv.push_back(browser);
  }
  argv.push_back(url);
  // Returns once `open` has started; its exit status is not checked here.
  auto pid = platform::StartDetached(argv);
  if (!pid) return fail(pid.error());
  return {};
}

std::shared_ptr<Opener> NewOpener(const base::Env& env) {
  // Any non-empty value selects the stub.
  if (!env.Get("BRINWEX_LOGIN_OPEN_STUB").empty()) return std::make_shared<LoggingOpener>();
  return std::make_shared<ExecOpener>();
}

}  // namespace brinwex::login
