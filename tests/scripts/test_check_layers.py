"""scripts/check-layers: the tree passes, and each kind of include it must
refuse is refused, on small trees made for the test."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ["BRINWEX_SOURCE_DIR"]
BUILD_DIR = os.environ["BRINWEX_BUILD_DIR"]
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
    def run_check(self, changes, compiled=False):
        """Runs the check on BASE with changes ({folder: (cmake or None, {file: text})});
        compiled: also on the includes the compiler resolves, from a build
        folder whose compile_commands.json compiles each .cpp."""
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
        argv = [sys.executable, CHECK, root]
        if compiled:
            build = os.path.join(root, "build")
            os.makedirs(build)
            units = [os.path.join(root, "src", folder, name)
                     for folder, (_, files) in tree.items() for name in files if name.endswith(".cpp")]
            with open(os.path.join(build, "compile_commands.json"), "w") as f:
                json.dump([{"directory": build, "file": u,
                            "command": f"c++ -std=c++20 -I{root}/src -o {os.path.basename(u)}.o -c {u}"}
                           for u in units], f)
            argv.append(build)
        r = subprocess.run(argv, capture_output=True, text=True, timeout=600)
        return r.returncode, r.stdout

    def test_the_source_tree_keeps_its_layers(self):
        # As written, and as the build the suite runs from compiles it.
        r = subprocess.run([sys.executable, CHECK, SOURCE_DIR, BUILD_DIR], capture_output=True, text=True,
                           timeout=1200)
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
            ("a higher layer in angle brackets",
             {"core/base": (None, {"up.cpp": "#include <ui/app/app.hpp>\n"})},
             'src/core/base/up.cpp:1: core_base includes <ui/app/app.hpp> of a higher layer (ui)'),
            ("a higher layer by a relative path",
             {"core/base": (None, {"up.cpp": '#include "../../ui/app/app.hpp"\n'})},
             'src/core/base/up.cpp:1: core_base includes "../../ui/app/app.hpp" (src/ui/app/app.hpp) '
             "of a higher layer (ui)"),
            ("a higher layer from an included fragment",
             {"core/base": (None, {"table.inc": '#include "tui/style.hpp"\n'})},
             'src/core/base/table.inc:1: core_base includes "tui/style.hpp" of a higher layer (tui)'),
            ("a file of no package",
             {"ui/app": (None, {"y.cpp": '#include "loose/file.hpp"\n'}), "loose": ("", {"file.hpp": ""})},
             'src/ui/app/y.cpp:1: "loose/file.hpp" belongs to no package'),
        ]
        for what, changes, line in cases:
            with self.subTest(what):
                status, out = self.run_check(changes)
                self.assertEqual((status, out), (1, line + "\n"))


    def test_refused_as_the_compiler_resolves_them(self):
        # A name the compiler takes from a macro: no written include shows it.
        status, out = self.run_check(
            {"core/base": (None, {"up.cpp": '#define UP "ui/app/app.hpp"\n#include UP\n'})}, compiled=True)
        self.assertEqual(status, 1, out)
        self.assertIn("src/core/base/up.cpp: core_base includes src/ui/app/app.hpp of a higher layer (ui) "
                      "(as compiled)\n", out)
        # What that header opens in turn is reached as well.
        self.assertIn("src/core/base/up.cpp: core_base reaches src/tui/style.hpp of tui, which it does not "
                      "declare (as compiled)\n", out)

    def test_declared_includes_pass_as_compiled(self):
        self.assertEqual(self.run_check({}, compiled=True), (0, ""))


if __name__ == "__main__":
    unittest.main()
