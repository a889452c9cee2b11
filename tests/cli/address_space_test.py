#!/usr/bin/env python3
"""velk check under an address-space limit: a message and an exit status at
every limit, never a signal.

Usage: address_space_test.py VELK FAULT_SHIM [--long]

Runs velk check over a folder of the deepest constructs the library accepts
under `ulimit -v`, in a child shell, from the lowest limit at which velk
loads up to 64 MB, with one job and with eight, and with threads refused
(the fault shim), so that the cases run on the main thread. The quick set
takes a few limits; --long every 512 KB.
"""
import os
import subprocess
import sys
import tempfile
import unittest

VELK = sys.argv[1] if len(sys.argv) > 1 else "velk"
# velk check keeps a record of failed cases in the user's cache folder: the
# runs here keep theirs in a temporary folder, removed at the end.
CACHE = tempfile.TemporaryDirectory()
os.environ["XDG_CACHE_HOME"] = CACHE.name
SHIM = sys.argv[2] if len(sys.argv) > 2 else ""
LONG = "--long" in sys.argv[3:]
TOP_KB = 64 * 1024

# One level below the parser's depth limit, and chains far longer than any
# nesting: the deepest and the longest of what compiles.
DEPTH = 998
SOURCES = {
    "lists": "[" * DEPTH + "]" * DEPTH + ";",
    "parentheses": "(" * DEPTH + "x" + ")" * DEPTH + ";",
    "call_arguments": "f(" * DEPTH + "x" + ")" * DEPTH + ";",
    "blocks": "{" * DEPTH + "x;" + "}" * DEPTH,
    "functions": "fun f() " * DEPTH + "x;",
    # A map is two levels deep: the map and its value.
    "maps": "(" + "{a: " * (DEPTH // 2) + "1" + "}" * (DEPTH // 2) + ");",
    "sums": "x" + " + x" * 20000 + ";",
    "else_ifs": "if a: x; else " * 5000 + "y;",
}

# What a child that cannot even be loaded prints; below the lowest limit
# velk never runs.
# The dynamic loader's own words when it runs out before velk starts; with
# nothing left for its error record it says only "out of memory".
LOADER_FAILURES = (b"error while loading shared libraries", b"cannot allocate TLS",
                   b"out of memory")


def limited(limit_kb, args, env):
    command = 'ulimit -v %d; exec "$@"' % limit_kb
    return subprocess.run(["bash", "-c", command, "bash", VELK] + args, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


class AddressSpaceLimit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.suite = os.path.join(cls.tmp.name, "deep")
        os.mkdir(cls.suite)
        for name, text in SOURCES.items():
            source = os.path.join(cls.tmp.name, name + ".vs")
            with open(source, "w") as f:
                f.write(text + "\n")
            made = subprocess.run([VELK, "new", source], stdout=subprocess.PIPE)
            assert made.returncode == 0, name
            with open(os.path.join(cls.suite, name + ".velk"), "wb") as f:
                f.write(made.stdout)
        cls.lowest = cls.lowest_loading_limit()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def lowest_loading_limit(cls):
        limit = 2048
        while limit < TOP_KB:
            run = limited(limit, ["--version"], dict(os.environ))
            # Below, the kernel or the loader gives up before velk runs.
            loaded = run.returncode >= 0 and not any(m in run.stderr for m in LOADER_FAILURES)
            if loaded:
                return limit
            limit += 64
        raise AssertionError("velk never loads below 64 MB")

    def limits(self):
        step = 512 if LONG else 4096
        limits = list(range(self.lowest, TOP_KB, step)) + [TOP_KB]
        # Just above loading, where start-up's own allocations fail.
        limits += range(self.lowest, self.lowest + 1024, 16)
        if not LONG:
            # Where the stack and the heap of one job compete most.
            limits += [28 * 1024, 30 * 1024, 31 * 1024]
        return sorted(set(limits))

    def sweep(self, jobs, env):
        for limit in self.limits():
            run = limited(limit, ["check", "-q", "-j%d" % jobs, self.suite], env)
            where = "ulimit -v %d, -j%d: status %d\n%s" % (limit, jobs, run.returncode,
                                                           run.stderr.decode(errors="replace"))
            self.assertGreaterEqual(run.returncode, 0, "a signal at " + where)
            if run.returncode == 127:
                self.assertTrue(any(m in run.stderr for m in LOADER_FAILURES), where)
                continue
            self.assertIn(run.returncode, (0, 1, 2), where)
            if run.returncode == 2:
                self.assertIn(b"No memory.", run.stderr, where)
            if run.returncode == 0:
                self.assertIn(b"%d cases: %d passed" % (len(SOURCES), len(SOURCES)), run.stdout)

    def test_every_case_passes_without_a_limit(self):
        run = subprocess.run([VELK, "check", "-q", self.suite], stdout=subprocess.PIPE)
        self.assertEqual(run.returncode, 0, run.stdout)

    def test_no_signal_on_worker_threads(self):
        for jobs in (1, 8):
            self.sweep(jobs, dict(os.environ))

    def test_no_signal_on_the_main_thread(self):
        if not SHIM:
            self.skipTest("no fault shim")
        env = dict(os.environ, LD_PRELOAD=SHIM, VELK_FAULT="no-threads")
        for jobs in (1, 8):
            self.sweep(jobs, env)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
