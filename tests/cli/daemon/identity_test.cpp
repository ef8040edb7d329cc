/*
 * Checks looksLikeDaemon, which takes a process's executable path, its argument list and a
 * function giving the first line of a file, and decides whether that process runs the service. A
 * native binary is recognised by the executable's own name, even with no arguments, and only when
 * the name matches exactly, not as a prefix. A script counts only when argv names it by an
 * absolute path, its first line is a shebang, and that shebang's interpreter agrees with the
 * running executable. An empty executable path fails even when the arguments match.
 */
#include <gtest/gtest.h>

#include <map>

#include "cli/daemon/control.hpp"

namespace brinwex::daemon {
namespace {

TEST(LooksLikeDaemon, Table) {
  std::map<std::string, std::string> heads = {
      {"/opt/bin/brinwexd", "#!/usr/bin/env python3"},
      {"/srv/python-direct/brinwexd", "#!/usr/bin/python3 -u"},
      {"/srv/notes/brinwexd", "just some notes"},
      {"/srv/shell/brinwexd", "#!/bin/bash"},
  };
  // Paths not in the map give an empty first line. operator[] is reached only after count has
  // found the key, so the lookup never adds entries to the map.
  auto head = [&](const std::string& p) { return heads.count(p) ? heads[p] : ""; };
  struct Case {
    std::string name, exe;
    std::vector<std::string> argv;
    bool want;
  } cases[] = {
      {"native binary", "/usr/local/bin/brinwexd", {"brinwexd", "--log-level=info"}, true},
      {"native binary replaced on disk", "/opt/brinwex/brinwexd", {}, true},
      {"script through env", "/usr/bin/python3.11", {"python3", "/opt/bin/brinwexd", "--log-level=info"}, true},
      {"script with interpreter option",
       "/usr/bin/python3.11",
       {"/usr/bin/python3", "-u", "/srv/python-direct/brinwexd", "--log-level=debug"},
       true},
      {"bash script", "/usr/bin/bash", {"/bin/bash", "/srv/shell/brinwexd"}, true},
      {"pid reused by an editor", "/usr/bin/vim.basic", {"vim", "/opt/bin/brinwexd"}, false},
      {"pid reused by another python program", "/usr/bin/python3.11", {"python3", "/srv/app/server.py"}, false},
      {"relative script path", "/usr/bin/python3.11", {"python3", "brinwexd"}, false},
      {"file that is not a script", "/usr/bin/python3.11", {"python3", "/srv/notes/brinwexd"}, false},
      {"interpreter mismatch", "/usr/bin/perl", {"perl", "/opt/bin/brinwexd"}, false},
      {"unrelated process", "/usr/sbin/sshd", {"sshd: user"}, false},
      {"unreadable process", "", {"python3", "/opt/bin/brinwexd"}, false},
      {"name only as a prefix", "/usr/bin/brinwexd-helper", {"brinwexd-helper"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looksLikeDaemon(c.exe, c.argv, head), c.want) << c.name;
  }
}

}  // namespace
}  // namespace brinwex::daemon
