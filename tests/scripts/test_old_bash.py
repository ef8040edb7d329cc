"""The scripts a Mac runs, under macOS' bash 3.2: before bash 4.4, with
`set -u`, expanding an array that has no element ("${a[@]}", "${a[*]}")
stops the script with "a[@]: unbound variable". An array that a script
ever empties (a=()) is expanded as ${a[@]+"${a[@]}"} instead, which every
bash reads alike. bash 3.2 is not installed here, so the scripts are read,
not run: scripts/build and scripts/demo (which runs scripts/build), and
scripts/test with the file it sources."""
import os
import re
import unittest

SOURCE_DIR = os.environ["BRINWEX_SOURCE_DIR"]
SCRIPTS = ["scripts/build", "scripts/demo", "scripts/test", "scripts/sandbox.sh"]
EMPTIED = re.compile(r"(?:^|[\s;(])(?:local\s+)?([A-Za-z_]\w*)=\(\s*\)", re.M)


class OldBashTest(unittest.TestCase):
    def test_no_array_a_script_empties_is_expanded_bare(self):
        found = []
        for script in SCRIPTS:
            with open(os.path.join(SOURCE_DIR, script)) as f:
                text = f.read()
            for name in sorted(set(EMPTIED.findall(text))):
                bare = re.compile(r'(?<!\+)"\$\{' + name + r"\[[@*]\]\}\"")
                for n, line in enumerate(text.splitlines(), 1):
                    if bare.search(line) and not line.lstrip().startswith("#"):
                        found.append(f"{script}:{n}: {name}: {line.strip()}")
        self.assertEqual(found, [], 'expand these as ${a[@]+"${a[@]}"}:\n' + "\n".join(found))


if __name__ == "__main__":
    unittest.main()
