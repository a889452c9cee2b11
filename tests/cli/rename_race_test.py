#!/usr/bin/env python3
"""A bless never loses a change made to a case while it runs, end to end.

Usage: rename_race_test.py VELK RACE_SHIM [--long] [TEST...]

RACE_SHIM (race/shim.cpp) is loaded into velk with LD_PRELOAD: it stops velk
at one step of its write while the test changes the case, so that every race
happens for certain, and answers as file systems without RENAME_EXCHANGE or
hard links answer. --long runs the loop of concurrent blesses for longer.
"""
import os
import random
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

# The fixture and helpers of file_safety_test.py, which reads its command
# line when imported: it is given velk's path alone.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
_ARGV, sys.argv = sys.argv, sys.argv[:2]
from file_safety_test import Fixture, case_text, read, temporaries, velk, write  # noqa: E402
sys.argv = _ARGV

SHIM = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else "librace_shim.so"
LONG = "--long" in sys.argv

# How each kind of file system answers (what the shim refuses), and the
# steps velk takes there that a test can stop it at.
FILE_SYSTEMS = {
    "exchange": ("", ("write", "fsync", "exchange")),
    "aside, link": ("exchange", ("write", "fsync", "aside", "place")),
    "aside, no hard links": ("exchange,link", ("write", "fsync", "aside", "place")),
    # Neither hard links nor RENAME_NOREPLACE: a file that takes the empty
    # name between the last look and the rename is replaced (the README says
    # so), so only the steps before the case is set aside are raced here.
    "aside, rename only": ("exchange,link,noreplace", ("write", "fsync", "aside")),
}

NOTE = b"kept"
REPLACEMENT = case_text(99).encode()
APPENDED = b"z = 3;\n"


def attributes_work(folder):
    probe = os.path.join(folder, "probe")
    write(probe, "")
    try:
        os.setxattr(probe, "user.velk.probe", b"1")
        return True
    except OSError:
        return False
    finally:
        os.unlink(probe)


def environment(refuse="", pause=None, pause_dir=None, jitter=None, log=None):
    env = dict(os.environ)
    env["LD_PRELOAD"] = SHIM
    # gcc's AddressSanitizer wants to be loaded first; the shim has no
    # instrumentation of its own to protect.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    env.pop("VELK_RACE_PAUSE", None)
    if refuse:
        env["VELK_RACE_REFUSE"] = refuse
    if pause is not None:
        env["VELK_RACE_PAUSE"] = pause
        env["VELK_RACE_DIR"] = pause_dir
    if jitter is not None:
        env["VELK_RACE_JITTER_US"] = str(jitter)
    if log is not None:
        env["VELK_RACE_LOG"] = log
    return env


class Race(Fixture):
    def setUp(self):
        super().setUp()
        self.outside = os.path.join(self.tmp, "outside.velk")
        write(self.outside, case_text(5))
        self.attributes = attributes_work(self.tmp)

    def make_case(self, folder, n):
        """A failing case with a mode, an owner and an attribute to keep."""
        case = os.path.join(folder, "c%04d.velk" % n)
        write(case, case_text(n))
        os.chmod(case, 0o640)
        os.chown(case, 0, 0)
        if self.attributes:
            os.setxattr(case, "user.velk.note", NOTE)
        return case

    def blessed(self, texts):
        """What --bless makes of each text, from one run on copies."""
        folder = tempfile.mkdtemp(dir=self.tmp)
        for i, text in enumerate(texts):
            write(os.path.join(folder, "r%04d.velk" % i), text)
        velk("check", "-q", "--bless", folder)
        return [read(os.path.join(folder, "r%04d.velk" % i)) for i in range(len(texts))]

    def run_stopped(self, folder, case, refuse, step, change):
        """velk --bless stopped at step while change is made to case."""
        return self.run_stopped_at(case, refuse, [(step, change)])

    def run_stopped_at(self, case, refuse, stops):
        """velk --bless stopped at each (step, change) of stops in turn while
        the change is made to case (None: no change)."""
        signals = tempfile.mkdtemp(dir=self.tmp)
        env = environment(refuse, pause=",".join(step for step, _ in stops), pause_dir=signals)
        process = subprocess.Popen([VELK_PATH, "check", "--bless", case], env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for i, (step, change) in enumerate(stops):
            number = str(i + 1) if i else ""
            deadline = time.monotonic() + 60
            while not os.path.exists(os.path.join(signals, "ready" + number)):
                if process.poll() is not None or time.monotonic() > deadline:
                    out, err = process.communicate()
                    self.fail("velk did not reach %s: %s %s" % (step, out, err))
                time.sleep(0.001)
            if change is not None:
                change(case)
            write(os.path.join(signals, "go" + number), "")
        out, err = process.communicate(timeout=60)
        return process.returncode, out, err

    def assert_metadata(self, case, mode=0o640, owner=0, note=True):
        st = os.lstat(case)
        self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid), (mode, owner, owner))
        if self.attributes and note:
            self.assertEqual(os.getxattr(case, "user.velk.note"), NOTE)


def staged(case):
    """A name for a file made to replace case: outside its folder, so that
    no run lists it as a case."""
    folder, name = os.path.split(case)
    return os.path.join(os.path.dirname(folder), name + ".new")


def replace(case, text=REPLACEMENT, mode=0o600):
    """An editor's save: a new file renamed over the case."""
    new = staged(case)
    write(new, text)
    os.chmod(new, mode)
    os.replace(new, case)


def relink(case, target):
    new = staged(case)
    os.symlink(target, new)
    os.replace(new, case)


def append(case):
    with open(case, "ab") as f:
        f.write(APPENDED)


class ChangeAtEveryStep(Race):
    """velk is stopped at one step of its write; the case changes; velk goes on."""

    # What the change does, and what the case must be once velk is done:
    # its text (None: the case is gone), and its mode, owner and attributes.
    def changes(self):
        old = case_text(7).encode()
        return {
            "replaced": (lambda c: replace(c), lambda c: self.assert_text(c, REPLACEMENT, 0o600)),
            "a link swapped in": (lambda c: relink(c, self.outside), self.assert_link),
            "chmod 444": (lambda c: os.chmod(c, 0o444),
                          lambda c: self.assert_text(c, old, 0o444, note=True)),
            "chown": (lambda c: os.chown(c, 65534, 65534),
                      lambda c: self.assert_text(c, old, 0o640, owner=65534)),
            "attribute set": (lambda c: os.setxattr(c, "user.velk.new", b"1"),
                              self.assert_new_attribute),
            "appended to": (append, lambda c: self.assert_text(c, old + APPENDED, 0o640)),
            "deleted": (os.unlink, lambda c: self.assertFalse(os.path.lexists(c))),
        }

    # While the case is set aside its name is empty: only a file can appear there.
    EMPTY_NAME_CHANGES = ("replaced", "a link swapped in")

    def assert_text(self, case, text, mode, owner=0, note=True):
        self.assertFalse(os.path.islink(case))
        self.assertEqual(read(case), text)
        self.assert_metadata(case, mode, owner, note=note and text != REPLACEMENT)

    def assert_link(self, case):
        self.assertEqual(os.readlink(case), self.outside)
        self.assertEqual(read(self.outside), case_text(5).encode())

    def assert_new_attribute(self, case):
        self.assertEqual(os.getxattr(case, "user.velk.new"), b"1")
        self.assert_text(case, case_text(7).encode(), 0o640)

    def test_a_change_at_any_step_is_never_lost(self):
        for fs, (refuse, steps) in FILE_SYSTEMS.items():
            for step in steps:
                for what, (change, check) in self.changes().items():
                    if step == "place" and what not in self.EMPTY_NAME_CHANGES:
                        continue
                    if what == "attribute set" and not self.attributes:
                        continue
                    with self.subTest(fs=fs, step=step, change=what):
                        folder = tempfile.mkdtemp(dir=self.tmp)
                        case = self.make_case(folder, 7)
                        status, out, err = self.run_stopped(folder, case, refuse, step, change)
                        self.assertEqual(status, 1, out + err)
                        self.assertIn(b"not rewritten: changed during the run\n", out)
                        check(case)
                        self.assertEqual(temporaries(folder), [])

    def test_unchanged_case_is_rewritten_at_any_step(self):
        blessed = self.blessed([case_text(7)])[0]
        for fs, (refuse, steps) in FILE_SYSTEMS.items():
            for step in steps:
                with self.subTest(fs=fs, step=step):
                    folder = tempfile.mkdtemp(dir=self.tmp)
                    case = self.make_case(folder, 7)
                    status, out, err = self.run_stopped(folder, case, refuse, step, None)
                    self.assertEqual(status, 0, out + err)
                    self.assertIn(b"1 rewritten", out)
                    self.assertEqual(read(case), blessed)
                    self.assert_metadata(case)
                    self.assertEqual(temporaries(folder), [])


class ChangeAfterTheSwap(Race):
    """A chmod, chown or setxattr that looked the case up before the swap and
    changes the file once it is out of the case's place: the test holds the
    case open from before velk starts (the lookup done) and changes it through
    that descriptor while velk is stopped after the swap, at the removal of the
    first temporary name; the new file is then in the case's place."""

    def run_old_changed(self, folder, case, refuse, old, new=None):
        """velk --bless on case, stopped after the swap while old(fd) changes
        the old file through a descriptor opened before velk started (its
        lookup done), and new(case), if given, the new file in its place."""
        held = [os.open(case, os.O_RDONLY)]

        def change(case):
            old(held[0])
            os.close(held.pop())
            if new is not None:
                new(case)
        try:
            return self.run_stopped(folder, case, refuse, "remove", change)
        finally:
            for fd in held:
                os.close(fd)

    def changes(self):
        """name: (the change to the old file, one to the new file or None,
        the mode and owner the case must have, the attributes it must have
        and lack)."""
        chmod = lambda fd: os.fchmod(fd, 0o444)  # noqa: E731
        changes = {
            "chmod 444": (chmod, None, 0o444, 0, (), ()),
            # The new file's own change stays.
            "chmod 444, the new file made 600": (chmod, lambda c: os.chmod(c, 0o600), 0o600, 0,
                                                 (), ()),
        }
        if os.geteuid() == 0:
            changes["chown"] = (lambda fd: os.fchown(fd, 65534, 65534), None, 0o640, 65534,
                                (), ())
        if self.attributes:
            changes["attribute set"] = (lambda fd: os.setxattr(fd, "user.velk.new", b"1"), None,
                                        0o640, 0, ("user.velk.new",), ())
            changes["attribute removed"] = (lambda fd: os.removexattr(fd, "user.velk.note"),
                                            None, 0o640, 0, (), ("user.velk.note",))
            changes["chmod 444, an attribute set on the new file"] = (
                chmod, lambda c: os.setxattr(c, "user.velk.other", b"2"), 0o444, 0,
                ("user.velk.other",), ())
        return changes

    def test_a_change_that_lands_after_the_swap_is_carried_onto_the_new_file(self):
        if os.geteuid() != 0:
            print("chown left out: giving a file to another owner needs root", file=sys.stderr)
        if not self.attributes:
            print("attributes left out: no user.* attributes here", file=sys.stderr)
        blessed = self.blessed([case_text(7)])[0]
        for fs, (refuse, _) in FILE_SYSTEMS.items():
            for what, (old, new, mode, owner, present, absent) in self.changes().items():
                with self.subTest(fs=fs, change=what):
                    folder = tempfile.mkdtemp(dir=self.tmp)
                    case = self.make_case(folder, 7)
                    status, out, err = self.run_old_changed(folder, case, refuse, old, new)
                    self.assertEqual(status, 0, out + err)
                    self.assertIn(b"1 rewritten", out)
                    self.assertEqual(read(case), blessed)
                    self.assert_metadata(case, mode=mode, owner=owner, note=not absent)
                    names = os.listxattr(case) if self.attributes else []
                    for name in present:
                        self.assertIn(name, names)
                    for name in absent:
                        self.assertNotIn(name, names)
                    self.assertEqual(temporaries(folder), [])


    def test_a_change_that_cannot_be_carried_is_said_to_be_lost(self):
        blessed = self.blessed([case_text(7)])[0]
        for fs, (refuse, _) in FILE_SYSTEMS.items():
            with self.subTest(fs=fs):
                folder = tempfile.mkdtemp(dir=self.tmp)
                case = self.make_case(folder, 7)
                status, out, err = self.run_old_changed(
                    folder, case, ",".join(filter(None, (refuse, "carry"))),
                    lambda fd: os.fchmod(fd, 0o444))
                self.assertEqual(status, 0, out + err)
                self.assertIn(b"1 rewritten", out)
                self.assertEqual(read(case), blessed)
                self.assert_metadata(case)
                self.assertIn(("velk: note: a change made to a case while it was blessed is lost: "
                               "cannot keep the permissions of '%s' (Operation not permitted)\n"
                               % case).encode(), err)
                self.assertEqual(temporaries(folder), [])

    def test_a_change_that_reaches_the_new_file_swapped_back_out_goes_to_the_case(self):
        # The case is changed before the exchange, so velk swaps it back; a
        # call that looked the case up while the new file was in its place
        # changes the new file once it is swapped out again.
        later = {"chmod 400": (lambda fd: os.fchmod(fd, 0o400), 0o400, 0, ())}
        if os.geteuid() == 0:
            later["chown"] = (lambda fd: os.fchown(fd, 65534, 65534), 0o444, 65534, ())
        if self.attributes:
            later["attribute set"] = (lambda fd: os.setxattr(fd, "user.velk.new", b"1"), 0o444,
                                      0, ("user.velk.new",))
        for what, (change, mode, owner, present) in later.items():
            with self.subTest(change=what):
                folder = tempfile.mkdtemp(dir=self.tmp)
                case = self.make_case(folder, 7)
                held = []

                def look_up(case):
                    held.append(os.open(case, os.O_RDONLY))

                def land(_):
                    change(held[0])
                    os.close(held.pop())
                try:
                    status, out, err = self.run_stopped_at(
                        case, "", [("exchange", lambda c: os.chmod(c, 0o444)),
                                   ("exchange", look_up), ("remove", land)])
                finally:
                    for fd in held:
                        os.close(fd)
                self.assertEqual(status, 1, out + err)
                self.assertIn(b"not rewritten: changed during the run\n", out)
                self.assertEqual(read(case), case_text(7).encode())
                self.assert_metadata(case, mode=mode, owner=owner)
                names = os.listxattr(case) if self.attributes else []
                for name in present:
                    self.assertIn(name, names)
                self.assertEqual(temporaries(folder), [])


class ConcurrentBlesses(Race):
    """Blesses of one folder at once, while another program changes its cases
    at the steps of their writes (read from the shim's log)."""

    CASES = 120
    RUNS = 3
    ROUNDS = int(os.environ.get("VELK_RACE_ROUNDS", 200 if LONG else 2))
    # Each process's file system, drawn per run; the rename-only kind is
    # left out (see FILE_SYSTEMS).
    REFUSALS = ("", "exchange", "exchange,link")
    ACTIONS = ("chmod", "chown", "attribute", "replace", "link")
    STEPS = {"write": "write", "fsync": "fsync", "exchange": "swap", "aside": "swap",
             "place": "swap", "remove": "remove"}
    TEMPORARY_NAME = re.compile(r"^\.(.+)\.velk-\d+-\d+$")

    def case_named(self, path):
        """The case a logged path is about: the case itself, or a temporary
        file of its own."""
        name = os.path.basename(path)
        match = self.TEMPORARY_NAME.match(name)
        return match.group(1) if match else name

    def act(self, case, action, replacement):
        # Set aside, a case has no name for a moment: the change waits.
        for _ in range(1000):
            try:
                if action == "chmod":
                    os.chmod(case, 0o444)
                elif action == "chown":
                    os.chown(case, 65534, 65534)
                elif action == "attribute":
                    os.setxattr(case, "user.velk.mark", b"1")
                elif action == "replace":
                    replace(case, replacement)
                else:
                    relink(case, self.outside)
                return
            except FileNotFoundError:
                time.sleep(0.001)
        self.fail("%s stayed away" % case)

    def run_round(self, folder, rng, replacements):
        """One round: the changes made, and each process's status and output."""
        cases = [self.make_case(folder, n) for n in range(self.CASES)]
        actions = self.ACTIONS if self.attributes else self.ACTIONS[:2] + self.ACTIONS[3:]
        changes = {}
        for n in rng.sample(range(self.CASES), 30):
            action = rng.choice(actions)
            # Made as velk reaches a step, the swap among them: a chmod, chown
            # or attribute looked the case up first may change the file only
            # once it is out of the case's place.
            changes[os.path.basename(cases[n])] = (n, action,
                                                   rng.choice(("write", "fsync", "swap")))
        log = os.path.join(self.tmp, "steps.log")
        write(log, "")
        processes = [
            subprocess.Popen([VELK_PATH, "check", "--bless", rng.choice(["-j1", "-j4"]), folder],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=environment(rng.choice(self.REFUSALS), jitter=3000, log=log))
            for _ in range(self.RUNS)]
        acted = set()
        try:
            with open(log) as steps:
                unfinished = ""
                while True:
                    running = any(p.poll() is None for p in processes)
                    lines = (unfinished + steps.read()).split("\n")
                    unfinished = lines.pop()
                    for line in lines:
                        step, path = line.split(" ", 1)
                        name = self.case_named(path)
                        if name in changes and name not in acted:
                            n, action, when = changes[name]
                            if self.STEPS[step] == when:
                                acted.add(name)
                                self.act(cases[n], action, replacements[n].encode())
                    if not running:
                        break
                    time.sleep(0.0002)
        finally:
            for p in processes:
                if p.poll() is None:
                    p.kill()
        outputs = [p.communicate(timeout=300) for p in processes]
        # Every change was made while a process was at its step.
        self.assertEqual(acted, set(changes))
        return cases, {n: action for n, action, _ in changes.values()}, processes, outputs

    def loss(self, case, action, old, new, replacement, new_replacement, label):
        """What was lost of the case, or None."""
        where = "%s, %s (%s)" % (label, case, action)
        if action == "link":
            return None if os.readlink(case) == self.outside else where + ": the link"
        text = read(case)
        if action == "replace":
            if text not in (replacement, new_replacement):
                return where + ": the replacement"
            mode = stat.S_IMODE(os.stat(case).st_mode)
            return None if mode == 0o600 else where + ": the replacement's mode %o" % mode
        if text not in ((old, new) if action else (new,)):
            return where + ": the text"
        st = os.stat(case)
        mode = 0o444 if action == "chmod" else 0o640
        owner = 65534 if action == "chown" else 0
        found = (stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid)
        if found != (mode, owner, owner):
            return where + ": mode and owner %o %d %d" % found
        if self.attributes:
            if os.getxattr(case, "user.velk.note") != NOTE:
                return where + ": the attribute kept"
            if action == "attribute" and "user.velk.mark" not in os.listxattr(case):
                return where + ": the attribute set"
        return None

    def test_nothing_is_lost(self):
        folder = os.path.join(self.tmp, "suite")
        os.mkdir(folder)
        olds = [case_text(n) for n in range(self.CASES)]
        replacements = [case_text(n + 1000) for n in range(self.CASES)]
        blessed = self.blessed(olds + replacements)
        new, new_replacement = blessed[:self.CASES], blessed[self.CASES:]
        rng = random.Random(18)
        lost = []
        for round_ in range(self.ROUNDS):
            for name in os.listdir(folder):
                os.unlink(os.path.join(folder, name))
            cases, changed, processes, outputs = self.run_round(folder, rng, replacements)
            label = "round %d" % round_
            for p, (out, err) in zip(processes, outputs):
                self.assertIn(p.returncode, (0, 1), label + ": " + (out + err)[-2000:].decode())
            # A leftover is a file that velk kept and said so: show where.
            kept = [line for out, _ in outputs for line in out.splitlines() if b"kept as" in line]
            self.assertEqual(temporaries(folder), [], "%s: %s %s" % (label, kept, changed))
            lost += [self.loss(case, changed.get(n), olds[n].encode(), new[n],
                               replacements[n].encode(), new_replacement[n], label)
                     for n, case in enumerate(cases)]
            lost = [what for what in lost if what]
        # Every round runs, so that the count of losses is the whole loop's.
        print("%d rounds, %d changes lost" % (self.ROUNDS, len(lost)), file=sys.stderr)
        self.assertEqual(lost, [])
        self.assertEqual(read(self.outside), case_text(5).encode())


class LongNames(Race):
    def test_any_name_the_file_system_takes_can_be_blessed(self):
        # 255 bytes, and names whose cut for the temporary name falls inside
        # a two-, three- or four-byte character.
        names = ["a" * 250 + ".velk", "b" * 237 + ".velk", "\u00e9" * 125 + ".velk",
                 "x" + "\u20ac" * 83 + ".velk", "y" + "\U0001F600" * 62 + ".velk"]
        blessed = self.blessed([case_text(3)])[0]
        for name in names:
            raw = name.encode()
            self.assertLessEqual(len(raw), 255)
            with self.subTest(length=len(raw), start=name[:2]):
                folder = tempfile.mkdtemp(dir=self.tmp)
                case = os.path.join(os.fsencode(folder), raw)
                write(case, case_text(3))
                dry = velk("check", "--bless", "--dry-run", folder)
                self.assertIn(b"would rewrite", dry.stdout)
                for fs in FILE_SYSTEMS.values():
                    write(case, case_text(3))
                    result = velk("check", "--bless", folder, env=environment(fs[0]))
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertIn(b"1 rewritten", result.stdout)
                    self.assertEqual(read(case), blessed)
                    self.assertEqual(os.listdir(os.fsencode(folder)), [raw])


VELK_PATH = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "velk"
# velk check keeps a record of failed cases in the user's cache folder: the
# runs here keep theirs in a temporary folder, removed at the end.
CACHE = tempfile.TemporaryDirectory()
os.environ["XDG_CACHE_HOME"] = CACHE.name

if __name__ == "__main__":
    # Test names may follow the two paths (and --long).
    unittest.main(argv=sys.argv[:1] + [a for a in sys.argv[3:] if a != "--long"], verbosity=2)
