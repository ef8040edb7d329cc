"""scripts/check-layers: the tree passes, and each kind of include it must
refuse is refused, on small trees made for the test."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ["BRINWEX_SOURCE_DIR"]
CHECK = os.path.join(SOURCE_DIR, "scripts", "check-layers")

# Packages every case starts from: folder -> (CMakeLists.txt, {file: text}).
BASE = {
    "core/errors": ("brinwex_library(core_errors)", {"error.hpp": "#pragma once\n#include <string>\n"}),
    "core/base": ("brinwex_library(core_base DEPS core_errors dep_utf8proc)",
                  {"text.hpp": '#pragma once\n#include "core/errors/error.hpp"\n'}),
    "tui": ("brinwex_library(tui\n  DEPS core_base  # the text helpers\n  core_errors)",
            {"style.hpp": '#include "core/base/text.hpp"\n#include "tui/other.hpp"\n', "other.hpp": ""}),
    "ui/app": ("brinwex_library(ui_app DEPS tui)", {"app.hpp": '#include "tui/style.hpp"\n'}),
    "cli": ("brinwex_library(cli EXCLUDE main.cpp SOURCES gen.cpp DEPS ui_app cli_steps)",
            {"options.hpp": "", "main.cpp": '#include "ui/app/app.hpp"\n'}),
    "cli/steps": ("brinwex_library(cli_steps DEPS core_base)", {"step.cpp": '#include "core/base/text.hpp"\n'}),
}


class CheckLayersTest(unittest.TestCase):
    def run_check(self, changes):
        """Runs the check on BASE with changes ({folder: (cmake or None, {file: text})})."""
        root = tempfile.mkdtemp(prefix="bwx-layers-")
        self.addCleanup(shutil.rmtree, root, True)
        tree = dict(BASE)
        for folder, (cmake, files) in changes.items():
            old_cmake, old_files = tree.get(folder, (None, {}))
            tree[folder] = (old_cmake if cmake is None else cmake, {**old_files, **files})
        for folder, (cmake, files) in tree.items():
            d = os.path.join(root, "src", folder)
            os.makedirs(d, exist_ok=True)
            with open(os.path.join(d, "CMakeLists.txt"), "w") as f:
                f.write(cmake + "\n")
            for name, text in files.items():
                with open(os.path.join(d, name), "w") as f:
                    f.write(text)
        r = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, timeout=120)
        return r.returncode, r.stdout

    def test_the_source_tree_keeps_its_layers(self):
        r = subprocess.run([sys.executable, CHECK, SOURCE_DIR], capture_output=True, text=True, timeout=120)
        self.assertEqual((r.returncode, r.stdout), (0, ""), r.stderr)

    def test_declared_and_own_headers_pass(self):
        self.assertEqual(self.run_check({}), (0, ""))

    def test_refused_includes(self):
        cases = [
            ("a package not in DEPS",
             {"ui/app": (None, {"x.cpp": '#include <vector>\n#include "core/errors/error.hpp"\n'})},
             'src/ui/app/x.cpp:2: ui_app includes "core/errors/error.hpp" but does not list core_errors in its DEPS'),
            ("a higher layer, even when declared",
             {"tui": ("brinwex_library(tui DEPS core_base ui_app)", {"up.hpp": '#include "ui/app/app.hpp"\n'})},
             'src/tui/up.hpp:1: tui (tui) includes "ui/app/app.hpp" of a higher layer (ui)'),
            ("a higher layer, undeclared",
             {"core/base": (None, {"up.cpp": '  #  include "cli/options.hpp"\n'})},
             'src/core/base/up.cpp:1: core_base includes "cli/options.hpp" of a higher layer (cli)'),
            ("the parent package from a sub-package",
             {"cli/steps": (None, {"step.hpp": '#include "cli/options.hpp"\n'})},
             'src/cli/steps/step.hpp:1: cli_steps includes "cli/options.hpp" but does not list cli in its DEPS'),
            ("a file of no package",
             {"ui/app": (None, {"y.cpp": '#include "loose/file.hpp"\n'}), "loose": ("", {"file.hpp": ""})},
             'src/ui/app/y.cpp:1: "loose/file.hpp" belongs to no package'),
        ]
        for what, changes, line in cases:
            with self.subTest(what):
                status, out = self.run_check(changes)
                self.assertEqual((status, out), (1, line + "\n"))


if __name__ == "__main__":
    unittest.main()
