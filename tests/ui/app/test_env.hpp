// The environment the root models of these tests read, passed in through
// Options so that no test changes the process's own: a configuration
// directory whose Dashboard intro flag is already written (the tab draws
// the same whatever ran before), and NO_COLOR unless colours are wanted.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/env.hpp"
#include "ui/app/model.hpp"

namespace brinwex::app::testing {

// Made on first use, removed when the test program ends.
inline const std::string& ConfigDir() {
  struct Dir {
    std::filesystem::path path;
    Dir() {
      path = std::filesystem::temp_directory_path() / ("brinwex-app-test-" + std::to_string(::getpid()));
      std::filesystem::create_directories(path);
      std::ofstream(path / "welcome_seen_v2") << "seen\n";
    }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Dir dir;
  static const std::string text = dir.path.string();
  return text;
}

inline base::Env TestEnv(bool noColor = true) {
  if (!noColor) return base::Env::Of({{"BRINWEX_CONFIG_DIR", ConfigDir()}});
  return base::Env::Of({{"BRINWEX_CONFIG_DIR", ConfigDir()}, {"NO_COLOR", "1"}});
}

inline Options TestOptions(bool noColor = true) {
  Options o;
  o.env = TestEnv(noColor);
  return o;
}

}  // namespace brinwex::app::testing
