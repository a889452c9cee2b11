#!/usr/bin/env python3
"""velk never damages a suite and never ends in a signal, end to end.

Usage: file_safety_test.py VELK VELK_TEST [races | long]

Without a third word every class but the race runs is run; `races` runs the
race runs (signals at random moments, a case changed during the run) with a
short signal loop, for `make test`; `long` runs the signal loop at its full
length and the closed standard descriptors on a larger suite, for
`make test-long`.

Every fixture lives in a temporary folder of the test's own: device nodes
are made there with mknod (never the machine's), limits are set in a child
shell with ulimit, and signals go only to the velk processes started here.
"""
import os
import random
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from junit_rules import check_report  # noqa: E402

VELK = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "velk"
# velk check keeps a record of failed cases in the user's cache folder: the
# runs here keep theirs in a temporary folder, removed at the end.
CACHE = tempfile.TemporaryDirectory()
os.environ["XDG_CACHE_HOME"] = CACHE.name
VELK_TEST = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else "velk-test"
PART = sys.argv[3] if len(sys.argv) > 3 else "main"
if PART not in ("main", "races", "long"):
    sys.exit("file_safety_test.py: unknown part %r (races or long)" % PART)

# AddressSanitizer reserves far more address space than any limit here.
needs_address_limits = unittest.skipIf(os.environ.get("VELK_SANITIZED"),
                                       "a sanitized velk cannot run under ulimit -v")

TEMPORARY = re.compile(r"^\..+\.velk-\d+-\d+$")


def case_text(n):
    """A failing case: its #bytecode section lacks the #source's code."""
    return "#source\nx = %d;\ny = x + %d;\n#bytecode\nRETURN 0;\n" % (n, n)


def write(path, text):
    with open(path, "wb") as f:
        f.write(text.encode() if isinstance(text, str) else text)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def velk(*args, shell_prefix=None, wrapper=(), **kwargs):
    """Runs velk, behind `bash -c 'PREFIX exec "$@"'` with a prefix."""
    command = list(wrapper) + [VELK] + list(args)
    if shell_prefix is not None:
        command = ["bash", "-c", shell_prefix + ' exec "$@"', "bash"] + command
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    return subprocess.run(command, timeout=120, **kwargs)


def temporaries(folder):
    return [n for n in os.listdir(folder) if TEMPORARY.match(n)]


class Fixture(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="velk-safety-")
        self.tmp = self._tmp.name

    def tearDown(self):
        # A test may have left a folder read-only.
        for root, dirs, _ in os.walk(self.tmp):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        self._tmp.cleanup()

    def suite(self, count, name="suite"):
        folder = os.path.join(self.tmp, name)
        os.mkdir(folder)
        for n in range(count):
            write(os.path.join(folder, "c%04d.velk" % n), case_text(n))
        return folder

    def blessed_text(self, n):
        """The text --bless gives case_text(n), from a run on a copy."""
        folder = os.path.join(self.tmp, "reference-%d" % n)
        os.mkdir(folder)
        write(os.path.join(folder, "c.velk"), case_text(n))
        self.assertEqual(velk("check", "--bless", folder).returncode, 0)
        return read(os.path.join(folder, "c.velk"))


class StandardDescriptors(Fixture):
    def test_closed_stdout_never_lands_in_a_blessed_file(self):
        # Enough output that standard output's buffer is written out while
        # other threads have temporary files open, many times over in the
        # long run.
        folder = self.suite(2000 if PART == "long" else 500)
        for jobs in ("-j2", "-j8"):
            result = velk("check", "--bless", jobs, folder, shell_prefix="exec >&-;")
            self.assertEqual(result.returncode, 2, jobs)
            self.assertIn(b"cannot write to standard output (Bad file descriptor)", result.stderr)
            corrupted = [n for n in os.listdir(folder) if b"FAIL" in read(os.path.join(folder, n))]
            self.assertEqual(corrupted, [], jobs)
        self.assertEqual(velk("check", "-q", folder).returncode, 0)

    def test_closed_stdin_and_stderr(self):
        result = velk("compile", "-", shell_prefix="exec <&-;")
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"velk: cannot read standard input (Bad file descriptor)\n", result.stderr)
        # The report that stderr cannot take goes nowhere: not into the case.
        folder = self.suite(3)
        result = velk("check", "--bless", folder, shell_prefix="exec 2>&-;")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(velk("check", "-q", folder).returncode, 0)


class JunitTarget(Fixture):
    def run_with_report(self, path, **kwargs):
        folder = os.path.join(self.tmp, "suite")
        if not os.path.exists(folder):
            self.suite(2)
        return velk("check", "--format", "junit=" + path, folder, **kwargs)

    def assert_report(self, data):
        root = check_report(self, data)
        self.assertEqual(root.get("tests"), "2")

    def test_device_stays_a_device(self):
        node = os.path.join(self.tmp, "null")
        os.mknod(node, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        self.assertEqual(self.run_with_report(node).returncode, 1)
        self.assertTrue(stat.S_ISCHR(os.lstat(node).st_mode))

    def test_fifo_gets_the_report_and_stays_a_fifo(self):
        fifo = os.path.join(self.tmp, "fifo")
        os.mkfifo(fifo)
        received = []
        reader = threading.Thread(target=lambda: received.append(read(fifo)))
        reader.start()
        result = self.run_with_report(fifo)
        reader.join(30)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assert_report(received[0])
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))

    def test_link_to_standard_output_follows_the_summary(self):
        link = os.path.join(self.tmp, "stdout")
        os.symlink("/proc/self/fd/1", link)
        # Standard output a pipe, then a regular file whose start holds the summary.
        out_file = os.path.join(self.tmp, "out.txt")
        with open(out_file, "wb") as f:
            by_file = self.run_with_report(link, stdout=f)
        by_pipe = self.run_with_report(link)
        for result, stdout in ((by_pipe, by_pipe.stdout), (by_file, read(out_file))):
            self.assertEqual(result.returncode, 1, result.stderr)
            summary, _, report = stdout.partition(b"<?xml")
            self.assertIn(b"2 cases: 0 passed, 2 failed, 0 aborted", summary)
            self.assert_report(b"<?xml" + report)
            self.assertTrue(os.path.islink(link))

    def test_report_over_a_case_is_refused(self):
        folder = self.suite(2)
        case = os.path.join(folder, "c0001.velk")
        for path in (case, os.path.join(folder, ".", "c0001.velk")):
            result = velk("check", "--format", "junit=" + path, folder)
            self.assertEqual(result.returncode, 2)
            self.assertIn(b"is the case", result.stderr)
            self.assertEqual(read(case), case_text(1).encode())


class ChangedDuringTheRun(Fixture):
    """A writer changes the case all the time while --bless works on it."""

    CHANGES = {
        "edited in place": lambda case, outside, k: os.utime(case, ns=(k, k * 1000)),
        "moved over": lambda case, outside, k: (shutil.copy(outside, case + ".new"),
                                                os.replace(case + ".new", case)),
        "replaced by a link": lambda case, outside, k: (os.symlink(outside, case + ".new"),
                                                        os.replace(case + ".new", case)),
    }

    def test_changed_case_is_left_alone(self):
        # Big enough that reading, compiling and checking take many writes'
        # time; small cases before it, so that the writer can start once the
        # folder has been listed (the first case rewritten) and before the
        # big case is read.
        source = "".join("x%d = %d + y;\n" % (i, i) for i in range(40000))
        big_case = "#source\n" + source + "#bytecode\nRETURN 0;\n"
        for what, change in self.CHANGES.items():
            with self.subTest(what):
                name = what.replace(" ", "_")
                folder = self.suite(50, name)
                first = os.path.join(folder, "c0000.velk")
                case = os.path.join(folder, "z_big.velk")
                outside = os.path.join(self.tmp, name + ".outside")
                write(case, big_case)
                write(outside, big_case)
                stop = threading.Event()

                def keep_changing():
                    while read(first) == case_text(0).encode() and not stop.is_set():
                        time.sleep(0.0005)
                    k = 1
                    while not stop.is_set():
                        change(case, outside, k)
                        k += 1
                        time.sleep(0.001)

                writer = threading.Thread(target=keep_changing)
                writer.start()
                try:
                    result = velk("check", "-j1", "--bless", folder)
                finally:
                    stop.set()
                    writer.join()
                tail = result.stdout[-600:]
                self.assertTrue(b"not rewritten: changed during the run" in tail, tail)
                self.assertTrue(b"51 cases: 0 passed, 51 failed, 0 aborted, 50 rewritten" in tail,
                                tail)
                self.assertEqual(read(outside), big_case.encode())
                self.assertEqual(temporaries(folder), [])


class OneFileManyNames(Fixture):
    def test_a_file_named_several_ways_is_one_case(self):
        folder = self.suite(1, name="dup")
        case = os.path.join(folder, "c0000.velk")
        spellings = [folder, os.path.join(folder, ".", "c0000.velk"), folder + "//c0000.velk",
                     os.path.join(folder, "..", "dup", "c0000.velk")]
        result = velk("check", "--bless", "-j4", *spellings)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn(b"1 case: 0 passed, 1 failed, 0 aborted, 1 rewritten", result.stdout)
        self.assertEqual(read(case), self.blessed_text(0))
        # Hard links stay cases of their own, as velk-test runs them.
        os.link(case, os.path.join(folder, "linked.velk"))
        self.assertIn(b"2 cases: 2 passed", velk("check", folder).stdout)


class Signals(Fixture):
    """Signals at random moments of a bless of many cases."""

    # The long loop; the quick one runs each signal once, on a smaller suite
    # that a bless gets through in about a quarter of the time, so its
    # signals come within that quarter.
    LONG = PART == "long"
    CASES = 2000 if LONG else 500
    RUNS = ({signal.SIGINT: 18, signal.SIGTERM: 18, signal.SIGKILL: 8, signal.SIGPIPE: 8}
            if LONG else
            {signal.SIGINT: 1, signal.SIGTERM: 1, signal.SIGKILL: 1, signal.SIGPIPE: 1})
    LATEST_SIGNAL = 0.4 if LONG else 0.1
    LONGEST_READ = 65536 if LONG else 16384

    def test_every_file_old_or_new_and_no_temporary_left(self):
        folder = self.suite(self.CASES)
        old = {n: case_text(n).encode() for n in range(self.CASES)}
        new = {}
        # One blessed text per case, from one reference run on a copy.
        reference = os.path.join(self.tmp, "reference")
        shutil.copytree(folder, reference)
        self.assertEqual(velk("check", "-q", "--bless", reference).returncode, 0)
        for n in range(self.CASES):
            new[n] = read(os.path.join(reference, "c%04d.velk" % n))
        shutil.rmtree(reference)

        rng = random.Random(9)
        runs = [sig for sig, count in self.RUNS.items() for _ in range(count)]
        rng.shuffle(runs)
        deadline = time.monotonic() + 240
        for run, sig in enumerate(runs):
            self.assertLess(time.monotonic(), deadline, "the loop took too long")
            jobs = rng.choice(["-j1", "-j2", "-j8"])
            out = subprocess.PIPE if sig == signal.SIGPIPE else subprocess.DEVNULL
            process = subprocess.Popen([VELK, "check", "--bless", jobs, folder], stdout=out,
                                       stderr=subprocess.DEVNULL)
            if sig == signal.SIGPIPE:
                # The reader goes away: velk's next write raises SIGPIPE.
                process.stdout.read(rng.randint(1, self.LONGEST_READ))
                process.stdout.close()
            else:
                time.sleep(rng.uniform(0.0, self.LATEST_SIGNAL))
                process.send_signal(sig)
            status = process.wait(timeout=60)
            label = "run %d, %s %s" % (run, signal.Signals(sig).name, jobs)
            self.assertIn(status, (-sig, 0, 1, 2), label)

            left = temporaries(folder)
            if sig != signal.SIGKILL:
                self.assertEqual(left, [], label)
            changed = []
            for n in range(self.CASES):
                path = os.path.join(folder, "c%04d.velk" % n)
                text = read(path)
                self.assertIn(text, (old[n], new[n]), label + ": " + path)
                if text != old[n]:
                    changed.append(path)
            # A check beside the leftovers of a kill counts only the cases.
            result = velk("check", "-q", folder)
            self.assertIn(b"%d cases:" % self.CASES, result.stdout, label)
            for n in left:
                os.unlink(os.path.join(folder, n))
            for path in changed:
                write(path, old[int(path[-9:-5])])


class ClosedPipesAndLimits(Fixture):
    """A reader that goes away or a file-size limit is a failed write, not a signal."""

    def test_reader_gone_is_reported(self):
        folder = self.suite(2000)
        process = subprocess.Popen([VELK, "check", folder], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        process.stdout.read(1)
        process.stdout.close()
        err = process.stderr.read()
        self.assertEqual(process.wait(timeout=120), 2)
        self.assertIn(b"cannot write to standard output (Broken pipe)", err)

    def test_file_size_limit_leaves_the_case_and_no_temporary(self):
        folder = os.path.join(self.tmp, "big")
        os.mkdir(folder)
        body = "".join("x%d = %d;\n" % (i, i) for i in range(300))
        old = ("#source\n" + body + "#bytecode\n").encode()
        write(os.path.join(folder, "a.velk"), old)
        report = os.path.join(self.tmp, "report.xml")
        for args in (("check", "--bless", folder), ("check", "--format", "junit=" + report, folder)):
            result = velk(*args, shell_prefix="ulimit -f 4;")
            self.assertIn(result.returncode, (1, 2), args)
            self.assertEqual(read(os.path.join(folder, "a.velk")), old, args)
            self.assertEqual(temporaries(folder) + temporaries(self.tmp), [], args)
        self.assertIn(b"not rewritten", velk("check", "--bless", folder,
                                             shell_prefix="ulimit -f 4;").stdout)


class TemporaryNames(Fixture):
    def test_check_skips_only_velk_temporary_files(self):
        folder = self.suite(1)
        table = {
            ".c0000.velk.velk-123-0": False,
            ".x.velk-1-99": False,
            ".velk-1-0": True,  # no name before the mark
            ".x.velk-1-": True,
            ".x.velk--0": True,
            "x.velk-1-0": True,  # no leading dot
            ".x.velk-1-0~": True,
        }
        for name in table:
            write(os.path.join(folder, name), case_text(1))
        # Every name is hidden: only --all-files runs the ones that are not velk's.
        result = velk("check", "--all-files", folder)
        ran = set(re.findall(rb"^FAIL  .*/([^/\n]+)$", result.stdout, re.M))
        self.assertEqual(ran, {n.encode() for n, runs in table.items() if runs} | {b"c0000.velk"})


class Ownership(Fixture):
    def bless_one(self, prepare, name="c.velk", **kwargs):
        folder = os.path.join(self.tmp, "s")
        os.mkdir(folder)
        case = os.path.join(folder, name)
        write(case, case_text(7))
        prepare(case)
        return case, velk("check", "--bless", case, **kwargs)

    def test_owner_group_and_mode_are_kept(self):
        def prepare(case):
            os.chown(case, 65534, 65534)
            os.chmod(case, 0o640)
        case, result = self.bless_one(prepare)
        self.assertEqual(result.returncode, 0, result.stdout)
        st = os.stat(case)
        self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (65534, 65534, 0o640))

    def test_attributes_and_acl_are_kept(self):
        # An ACL as the kernel stores it: version 2, then (tag, perm, id)
        # entries: owner rw, user 65534 rw, group r, mask rw, other r.
        acl = struct.pack("<I", 2) + b"".join(
            struct.pack("<HHI", tag, perm, uid) for tag, perm, uid in
            ((1, 6, 0xFFFFFFFF), (2, 6, 65534), (4, 4, 0xFFFFFFFF), (0x10, 6, 0xFFFFFFFF),
             (0x20, 4, 0xFFFFFFFF)))

        def prepare(case):
            try:
                os.setxattr(case, "user.velk.note", b"kept")
                os.setxattr(case, "system.posix_acl_access", acl)
            except OSError as e:
                self.skipTest("the file system holds no extended attributes or ACLs: %s" % e)
        case, result = self.bless_one(prepare)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(os.getxattr(case, "user.velk.note"), b"kept")
        self.assertEqual(os.getxattr(case, "system.posix_acl_access"), acl)
        # The group bits are the ACL's mask, as before.
        self.assertEqual(stat.S_IMODE(os.stat(case).st_mode), 0o664)

    def test_hard_link_is_rewritten_with_a_warning(self):
        other = os.path.join(self.tmp, "other.velk")
        case, result = self.bless_one(lambda case: os.link(case, other))
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"warning: the file had 2 hard links; only this name has the new text",
                      result.stdout)
        self.assertEqual(read(other), case_text(7).encode())
        self.assertNotEqual(read(case), read(other))

    def test_read_only_folder_is_respected_even_by_root(self):
        case, result = self.bless_one(lambda case: os.chmod(os.path.dirname(case), 0o555))
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"not rewritten: no write permission on its folder", result.stdout)
        self.assertEqual(read(case), case_text(7).encode())

    def test_owner_that_cannot_be_kept_is_refused(self):
        if not os.path.exists("/usr/bin/setpriv"):
            self.skipTest("setpriv is missing")

        def prepare(case):
            os.chmod(self.tmp, 0o755)
            os.chmod(os.path.dirname(case), 0o777)
            os.chmod(case, 0o666)
        drop = ["/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        case, result = self.bless_one(prepare, wrapper=drop)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"not rewritten: cannot keep the owner and group of", result.stdout)
        self.assertEqual(read(case), case_text(7).encode())
        self.assertEqual(os.stat(case).st_uid, 0)
        self.assertEqual(temporaries(os.path.dirname(case)), [])


class Limits(Fixture):
    @needs_address_limits
    def test_refused_threads_leave_fewer_jobs(self):
        # Enough cases that the run outlasts the start of the threads that
        # fit: the workers of a run may start one another, and the chain
        # ends with the run.
        folder = self.suite(500)
        # Address space for the program but not for one 64 MiB thread stack,
        # then for a few.
        for prefix in ("ulimit -v 65536;", "ulimit -v 300000;"):
            with self.subTest(prefix):
                result = velk("check", "-j40", folder, shell_prefix=prefix)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(b"500 cases: 0 passed, 500 failed, 0 aborted", result.stdout)
                notes = re.findall(rb"note: running (\d+) jobs? instead of 40 \(cannot start more threads: ", result.stderr)
                self.assertEqual(len(notes), 1, result.stderr)
                self.assertLess(int(notes[0]), 40)

    def test_worker_threads_do_not_take_the_small_default_stack(self):
        folder = os.path.join(self.tmp, "deep")
        os.mkdir(folder)
        for n in range(4):
            write(os.path.join(folder, "deep%d.velk" % n),
                  "#source\nx = " + "x = " * 900 + "1;\n#bytecode\nRETURN 0;\n")
        # Threads without a stack size of their own get ulimit -s's; one job
        # runs on such a thread too, so every --jobs gives the same verdicts.
        for jobs in ("-j1", "-j4"):
            result = velk("check", jobs, folder, shell_prefix="ulimit -s 64;")
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn(b"4 cases: 0 passed, 4 failed, 0 aborted", result.stdout, jobs)

    @needs_address_limits
    def test_endless_standard_input(self):
        zero = os.path.join(self.tmp, "zero")
        os.mknod(zero, 0o666 | stat.S_IFCHR, os.makedev(1, 5))
        with open(zero, "rb") as stdin:
            result = velk("compile", "-", stdin=stdin, shell_prefix="ulimit -v 600000;")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr, b"velk: Internal Error :: No memory.\n")

    def test_standard_input_too_big(self):
        big = os.path.join(self.tmp, "big")
        with open(big, "wb") as f:
            f.truncate(2147483648)
        with open(big, "rb") as stdin:
            result = velk("compile", "-", stdin=stdin)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr,
                         b'velk: File "<stdin>" is too big (2147483648 bytes, the largest '
                         b'supported size is 2147483647 bytes)\n')

    @needs_address_limits
    def test_out_of_memory_in_a_case_aborts_only_that_case(self):
        folder = self.suite(3)
        # A #source section too large for the address space the run has.
        write(os.path.join(folder, "huge.velk"),
              "#source\n" + "x = 1;\n" * 6000000 + "#bytecode\nRETURN 0;\n")
        result = velk("check", "-j1", folder, shell_prefix="ulimit -v 250000;")
        self.assertGreaterEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"4 cases: 0 passed, 3 failed, 1 aborted", result.stdout)
        self.assertIn(b"No memory.", result.stdout)


class Inputs(Fixture):
    def test_what_compile_accepts(self):
        folder = os.path.join(self.tmp, "folder")
        os.mkdir(folder)
        zero = os.path.join(self.tmp, "zero")
        os.mknod(zero, 0o666 | stat.S_IFCHR, os.makedev(1, 5))
        fifo = os.path.join(self.tmp, "fifo")
        os.mkfifo(fifo)
        threading.Thread(target=lambda: write(fifo, "x = 1;\n"), daemon=True).start()
        table = [
            (folder, 2, b"", b"velk: '%s' is a folder, not a file\n" % folder.encode()),
            (zero, 2, b"", b"velk: '%s' is neither a regular file nor a pipe\n" % zero.encode()),
            (fifo, 0, b'PUSHINT 1;', b""),
        ]
        for path, status, stdout, stderr in table:
            with self.subTest(path):
                result = velk("compile", path)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(stdout, result.stdout)
                self.assertEqual(result.stderr, stderr)
        # Standard input that cannot be read is said as a file that cannot
        # be opened is: lowercase, the path in single quotes.
        folder_fd = os.open(folder, os.O_RDONLY)
        try:
            result = velk("compile", "-", stdin=folder_fd)
        finally:
            os.close(folder_fd)
        self.assertEqual((result.returncode, result.stderr),
                         (2, b"velk: cannot read standard input (Is a directory)\n"))
        # A pipe the shell makes: /dev/fd/N.
        result = subprocess.run(["bash", "-c", '"$0" compile <(echo "x = 1;")', VELK],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertIn(b"PUSHINT 1;", result.stdout)

    def test_nul_bytes_are_shown(self):
        source = os.path.join(self.tmp, "nul.vs")
        write(source, b"x = 1;\x00\n")
        text = os.path.join(self.tmp, "nul.txt")
        write(text, b"PUSHINT 1 \x00;")
        listed = os.path.join(self.tmp, "list.vs")
        write(listed, b"x = [1 \x00];\n")
        case = os.path.join(self.tmp, "nul.velk")
        write(case, b"#source\nx = 1;\x00\n#bytecode\nRETURN 0;\n")
        table = [
            (["compile", source], "stderr", rb'Got token "\x00" where the start of a statement'),
            (["compile", listed], "stderr", rb'token "\x00" inside list literal'),
            (["assemble", text], "stderr", rb"Unexpected character '\x00' (',' or ';'"),
            (["check", case], "stdout", rb'Got token "\x00" where the start of a statement'),
        ]
        for args, stream, expected in table:
            with self.subTest(args[0]):
                self.assertIn(expected, getattr(velk(*args), stream))

    def test_long_paths_are_skipped_as_velk_test_skips_them(self):
        # A folder path of 1000 characters, then names that make a case path
        # of 1023 (run) and 1024 and more (skipped) characters.
        folder = self.tmp
        while len(folder) < 1000 - 101:
            folder = os.path.join(folder, "d" * 100)
        folder = os.path.join(folder, "e" * (1000 - len(folder) - 1))
        os.makedirs(folder)
        self.assertEqual(len(folder), 1000)
        names = {1023: "a" * 17 + ".velk", 1024: "b" * 18 + ".velk", 1030: "c" * 24 + ".velk"}
        for length, name in names.items():
            self.assertEqual(len(folder) + 1 + len(name), length)
            write(os.path.join(folder, name), "#source\nx = 1;\n#bytecode\nPUSHINT 1; ASS \"x\"; "
                  "POP 1; RETURN 0;\n")
        ours = velk("check", folder)
        theirs = subprocess.run([VELK_TEST, folder], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=60)
        self.assertIn(b"1 case: 1 passed", ours.stdout)
        plain = lambda text: re.sub(rb"\x1b\[[0-9;]*m", b"", text)
        skipped = [l for l in plain(theirs.stderr).splitlines() if b"too long" in l]
        self.assertEqual(len(skipped), 2)
        self.assertEqual(sorted(plain(ours.stderr).splitlines()), sorted(skipped))

    def test_junit_holds_only_xml_characters(self):
        folder = os.path.join(self.tmp, "odd")
        os.mkdir(folder)
        name = "odd\uFFFE\uFFFF.velk"
        write(os.path.join(os.fsencode(folder), name.encode()),
              "#source\nx = \"\uFFFF\";\n#bytecode\nPUSHSTR \"\uFFFE\"; ASS \"x\"; POP 1; RETURN 0;\n")
        report = os.path.join(self.tmp, "report.xml")
        self.assertEqual(velk("check", "--format", "junit=" + report, folder).returncode, 1)
        root = check_report(self, read(report))
        case = root.find("testsuite/testcase")
        self.assertEqual(case.get("name"), "odd\uFFFD\uFFFD.velk")
        self.assertNotIn("\uFFFE", case.find("failure").get("message"))


# The classes that race velk against signals or a writer, and those that the
# long run repeats at full size.
RACES = ("Signals", "ChangedDuringTheRun")
LONG = ("Signals", "StandardDescriptors")

if __name__ == "__main__":
    wanted = {"main": lambda c: c.__name__ not in RACES,
              "races": lambda c: c.__name__ in RACES,
              "long": lambda c: c.__name__ in LONG}[PART]
    loader = unittest.defaultTestLoader
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(c)
                               for c in Fixture.__subclasses__() if wanted(c))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() and result.testsRun > 0 else 1)
