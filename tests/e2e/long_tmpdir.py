"""Runs `python -m unittest -v <arguments>` with TMPDIR a new folder of
100 characters (more when the TMPDIR it is given leaves no room) under the
TMPDIR it is given, as a user's may be (the suite's own are short), and
removes it afterwards. Fails, naming them, when the tests left anything in
it. brinwex_pytest(LONG_TMPDIR ...) runs a test file through it as a
second ctest entry, <name>.long_tmpdir."""
import os
import shutil
import subprocess
import sys
import tempfile

LENGTH = 100
PREFIX = "bwx-long-"


def main():
    parent = tempfile.gettempdir()
    # mkdtemp adds 8 characters to the prefix.
    pad = max(0, LENGTH - len(os.path.join(parent, PREFIX)) - 8)
    tmp = tempfile.mkdtemp(prefix=PREFIX + "x" * pad, dir=parent)
    try:
        print(f"long_tmpdir: TMPDIR={tmp} ({len(tmp)} characters)", flush=True)
        status = subprocess.run([sys.executable, "-m", "unittest", "-v", *sys.argv[1:]],
                                env=dict(os.environ, TMPDIR=tmp)).returncode
        left = sorted(os.path.join(d, n) for d, dirs, files in os.walk(tmp) for n in dirs + files)
        if left:
            print("long_tmpdir: the tests left these in TMPDIR:", *left, sep="\n  ", file=sys.stderr)
            status = status or 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
