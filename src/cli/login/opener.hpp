// Shows the sign-in URL in a browser: ExecOpener starts macOS `open` (by
// name on PATH, argument vector, never a shell) with a preferred browser
// when one is installed or named by BRINWEX_LOGIN_BROWSER; LoggingOpener
// only logs that a URL was handed over (BRINWEX_LOGIN_OPEN_STUB).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/base/env.hpp"
#include "core/errors/error.hpp"
#include "core/logging/logger.hpp"

namespace brinwex::login {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual errors::Error Open(const std::string& url) = 0;
};

class LoggingOpener final : public Opener {
 public:
  explicit LoggingOpener(std::optional<logging::Logger> logger = std::nullopt) : logger_(std::move(logger)) {}
  errors::Error Open(const std::string& url) override;

 private:
  std::optional<logging::Logger> logger_;
};

class ExecOpener final : public Opener {
 public:
  errors::Error Open(const std::string& url) override;
};

// LoggingOpener when BRINWEX_LOGIN_OPEN_STUB is non-empty, else ExecOpener.
std::shared_ptr<Opener> NewOpener(const base::Env& env = base::Env::Process());

// BRINWEX_LOGIN_BROWSER when set, else the first preferred browser that
// `open -Ra` finds, else "" (the default browser).
std::string preferredDarwinBrowser(const base::Env& env = base::Env::Process());

}  // namespace brinwex::login
