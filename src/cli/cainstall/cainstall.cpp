#include "cli/cainstall/cainstall.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/base/context.hpp"
#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/config/paths.hpp"
#include "platform/process.hpp"

namespace brinwex::cainstall {

namespace {

constexpr std::chrono::milliseconds kTrustLimit = std::chrono::seconds(60);

errors::Result<std::string> InConfigDir(const char* name) {
  auto dir = config::ConfigDir();
  if (!dir) return errors::Error::Wrap("cainstall: resolve configDir", dir.error());
  return base::JoinPath(*dir, name);
}

// Go's *exec.ExitError text.
std::string ExitText(const platform::RunResult& r) {
  if (r.signal != 0) {
    // glibc says "Terminated", Apple's libc "Terminated: 15".
    std::string name = ::strsignal(r.signal);
    if (auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
    name = base::ToLowerASCII(name);
    return "signal: " + name;
  }
  return "exit status " + std::to_string(r.exit_code);
}

// The authority is handed to the keychain only as a regular file (not a
// link) of the current user that nobody else can write: the trust step
// would otherwise make whatever another account placed there a root of
// trust for this user.
errors::Error CheckAuthority(const std::string& path, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return errors::Error::New("cainstall: refusing " + base::Quote(path) + ": symbolic link");
  if (!S_ISREG(st.st_mode))
    return errors::Error::New("cainstall: refusing " + base::Quote(path) + ": not a regular file");
  if (st.st_uid != ::geteuid()) {
    return errors::Error::New("cainstall: refusing " + base::Quote(path) + ": owned by uid " +
                              std::to_string(st.st_uid) + ", not the current user");
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return errors::Error::New("cainstall: refusing " + base::Quote(path) + ": writable by group or others");
  }
  return {};
}

}  // namespace

errors::Result<std::string> SentinelPath() { return InConfigDir(".ca-install-pending"); }
errors::Result<std::string> CACertPath() { return InConfigDir("mitm-ca.pem"); }

std::string loginKeychainPath() {
  auto home = config::UserHomeDir();
  if (!home) return "";
  return base::JoinPath(*home, "Library/Keychains/login.keychain-db");
}

bool installedMacOS(std::chrono::milliseconds limit) {
  std::string keychain = loginKeychainPath();
  if (keychain.empty()) return false;
  auto ctx = base::Context::WithTimeout(base::Context::Background(), limit);
  auto r = platform::Run(ctx, {"security", "find-certificate", "-c", kCACommonName, keychain});
  return r && r->exit_code == 0;
}

errors::Error installMacOS(const std::string& certPath, std::chrono::milliseconds limit) {
  std::string keychain = loginKeychainPath();
  if (keychain.empty()) return errors::Error::New("cainstall: cannot resolve login keychain path");
  auto ctx = base::Context::WithTimeout(base::Context::Background(), limit);
  // Run waits for the child and kills it (SIGKILL) when the limit passes;
  // it returns only after the child was collected.
  auto r = platform::Run(ctx, {"security", "add-trusted-cert", "-r", "trustRoot", "-k", keychain, certPath});
  if (!r) {
    if (errors::Is(r.error(), base::ErrDeadlineExceeded)) {
      return errors::Error::New("cainstall: timed out waiting for keychain prompt");
    }
    return errors::Error::Wrap("cainstall: security start", r.error());
  }
  if (r->exit_code != 0) {
    return errors::Error::Wrap("cainstall: security add-trusted-cert", errors::Error::New(ExitText(*r)));
  }
  return {};
}

errors::Error RetrySentinel(base::File& w) { return RetrySentinelWithin(w, kTrustLimit); }

errors::Error RetrySentinelWithin(base::File& w, std::chrono::milliseconds limit) {
  auto sentinel = SentinelPath();
  if (!sentinel) return sentinel.error();
  struct stat st;
  if (::stat(sentinel->c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return errors::Error::New("cainstall: stat sentinel: stat " + *sentinel + ": " + base::ErrnoText(errno));
  }

  auto cert = CACertPath();
  if (!cert) return cert.error();
  if (::lstat(cert->c_str(), &st) != 0) {
    if (errno == ENOENT) return {};  // not published yet: keep the marker
    return errors::Error::New("cainstall: stat ca cert: lstat " + *cert + ": " + base::ErrnoText(errno));
  }
  if (auto unsafe = CheckAuthority(*cert, st)) {
    (void)w.Write("brinwex: ca-install retry: " + unsafe.Text() + "\n");
    return {};
  }

  if (installedMacOS(limit)) {
    (void)::unlink(sentinel->c_str());
    return {};
  }
  if (auto err = installMacOS(*cert, limit)) {
    (void)w.Write("brinwex: ca-install retry: " + err.Text() + "\n");
    return {};
  }
  if (::unlink(sentinel->c_str()) != 0 && errno != ENOENT) {
    (void)w.Write("brinwex: ca-install sentinel cleanup: remove " + *sentinel + ": " + base::ErrnoText(errno) + "\n");
  }
  (void)w.Write("brinwex: daemon CA installed into login keychain\n");
  return {};
}

}  // namespace brinwex::cainstall
