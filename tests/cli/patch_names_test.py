#!/usr/bin/env python3
"""The patch that `velk check --bless --dry-run` prints applies, with
`patch -p0` and with `git apply -p0`, for every file name, and gives the
files a bless writes.

Usage: patch_names_test.py VELK
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

VELK = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "velk"
# velk check keeps a record of failed cases in the user's cache folder: the
# runs here keep theirs in a temporary folder, removed at the end.
CACHE = tempfile.TemporaryDirectory()
os.environ["XDG_CACHE_HOME"] = CACHE.name

CASE = b'#source\nx = 2;\n#bytecode\nPUSHINT 1; ASS "x"; POP 1; RETURN 0\n'
# Names that a plain "--- NAME" line would lose: blanks (inside, leading,
# trailing), control bytes, quotes and backslashes, bytes that are not UTF-8,
# and UTF-8 itself, which stays as it is.
NAMES = [b"a b.velk", b" lead.velk", b"trail.velk ", b"c\x01d.velk", b"tab\there.velk",
         b"nl\nx.velk", b'q"uo\\te.velk', b"lat\xe9.velk", b"\xc3\xa9t\xc3\xa9.velk",
         b"plain.velk"]
TOOLS = {
    "patch": lambda patch: ["patch", "-s", "-p0", "-i", patch],
    "git apply": lambda patch: ["git", "apply", "-p0", patch],
}


def make_suite(folder):
    os.mkdir(folder)
    for name in NAMES:
        with open(os.path.join(os.fsencode(folder), name), "wb") as f:
            f.write(CASE)


def contents(folder):
    out = {}
    for name in os.listdir(os.fsencode(folder)):
        path = os.path.join(os.fsencode(folder), name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                out[name] = f.read()
    return out


class DryRunPatch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_applies_with_patch_and_git_for_every_name(self):
        blessed = os.path.join(self.tmp, "blessed")
        make_suite(blessed)
        subprocess.run([VELK, "check", "-q", "--bless", "."], cwd=blessed, check=True,
                       stdout=subprocess.DEVNULL)
        for tool, command in TOOLS.items():
            if shutil.which(command("")[0]) is None:
                continue
            with self.subTest(tool=tool):
                folder = os.path.join(self.tmp, tool.replace(" ", "_"))
                make_suite(folder)
                patch = os.path.join(self.tmp, tool.replace(" ", "_") + ".patch")
                with open(patch, "wb") as f:
                    dry = subprocess.run([VELK, "check", "--bless", "--dry-run", "."], cwd=folder,
                                         stdout=f)
                self.assertEqual(dry.returncode, 1)
                if tool == "git apply":
                    subprocess.run(["git", "init", "-q", "."], cwd=folder, check=True)
                applied = subprocess.run(command(patch), cwd=folder, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT)
                self.assertEqual(applied.returncode, 0, applied.stdout)
                self.assertEqual(contents(folder), contents(blessed))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
