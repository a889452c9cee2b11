#!/usr/bin/env python3
"""velk review in a real terminal, end to end: tmux types the keys and
reads the screen.

Usage: review_terminal_test.py VELK

Each test starts a tmux server of its own, on a socket in its temporary
folder (so that no tmux of the user's is touched), and kills that server
alone. A step waits for the text it expects on the screen, polling with a
short timeout, instead of sleeping.
"""
import os
import pty
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

VELK = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "velk"
# velk check keeps a record of what failed in the user's cache folder; the
# tests' runs keep theirs in a folder of their own.
CACHE = tempfile.TemporaryDirectory(prefix="velk-review-cache-")
os.environ["XDG_CACHE_HOME"] = CACHE.name

# What velk leaves behind only when killed while writing a case.
TEMPORARY = re.compile(r"^\..+\.velk-\d+-\d+$")

# A colour sequence as capture-pane -e writes one (foreground colours).
COLOUR = re.compile(r"\x1b\[(?:[0-9]+;)*3[0-7](?:;[0-9]+)*m")

# The start of the key line, the last line of a review's screen.
KEY_LINE = " a accept  s skip"

# Seconds a step may wait for its screen: far more than any step takes,
# also under the sanitizers.
PATIENCE = 20


def positive(n):
    """A failed case: its #bytecode section lacks the second statement."""
    return "#source\nx = %d;\ny = x + %d;\n#bytecode\nPUSHINT %d;\nASS \"x\";\nPOP 1;\nRETURN 0;\n" % (
        n, n, n)


# A failed annotated case: the compile gives another message.
NEGATIVE = "#source\nx = 1;\ny = (x + 2;     #~ Missing \"]\"\n#bytecode\n"

PASSING = "#source\nx = 1;\n#bytecode\nPUSHINT 1;\nASS \"x\";\nPOP 1;\nRETURN 0;\n"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def wait_for_file(path):
    """The bytes of the file once something was written to it."""
    deadline = time.monotonic() + PATIENCE
    while not os.path.exists(path) or not read(path).endswith(b"\n"):
        if time.monotonic() > deadline:
            raise AssertionError("nothing was written to " + path)
        time.sleep(0.02)
    return read(path)


class Tmux:
    """A tmux server on a socket of the test's own, one window, no status line."""

    def __init__(self, folder, name="tmux"):
        self.socket = os.path.join(folder, name + ".sock")
        self.config = os.path.join(folder, "tmux.conf")
        write(self.config, "set -g status off\n")
        # The terminal's size comes from the window, not from the caller's
        # environment; colour decisions from the test alone.
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("NO_COLOR", "LINES", "COLUMNS", "TMUX")}
        self.started = False

    def run(self, *args, check=True):
        result = subprocess.run(["tmux", "-S", self.socket, "-f", self.config] + list(args),
                                env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, timeout=PATIENCE)
        if check and result.returncode != 0:
            raise AssertionError("tmux %s: %s" % (" ".join(args), result.stderr))
        return result.stdout

    def start(self, command, width=100, height=30, env=()):
        if shutil.which("tmux") is None:
            raise AssertionError("tmux is missing: apt-get install -y tmux")
        extra = []
        for name, value in env:
            extra += ["-e", "%s=%s" % (name, value)]
        self.run("new-session", "-d", "-s", "t", "-x", str(width), "-y", str(height),
                 *extra, "--", "sh", "-c", command)
        self.started = True

    def keys(self, *keys):
        self.run("send-keys", "-t", "t", *keys)

    def screen(self, escapes=False):
        return self.run("capture-pane", "-p", "-t", "t", *(["-e"] if escapes else []))

    def show(self, name):
        return self.run("display-message", "-p", "-t", "t", "#{%s}" % name).strip()

    def wait_for(self, *texts):
        """The screen once it shows every one of texts. The screen is drawn
        from the top down, so a text of the last line means a whole screen."""
        deadline = time.monotonic() + PATIENCE
        while True:
            screen = self.screen()
            if all(text in screen for text in texts):
                return screen
            if time.monotonic() > deadline:
                raise AssertionError("the screen never showed %r:\n%s" % (texts, screen))
            time.sleep(0.02)

    def kill(self):
        if self.started:
            self.run("kill-server", check=False)


class Review(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="velk-review-")
        self.tmp = self._tmp.name
        self.suite = os.path.join(self.tmp, "s")
        os.mkdir(self.suite)
        self.tmux = Tmux(self.tmp)

    def tearDown(self):
        self.tmux.kill()
        self._tmp.cleanup()

    def cases(self, texts):
        for name, text in texts.items():
            write(os.path.join(self.suite, name), text)
        self.original = {name: read(os.path.join(self.suite, name)) for name in texts}
        # What velk check --bless makes of the same cases.
        blessed = os.path.join(self.tmp, "blessed")
        shutil.rmtree(blessed, ignore_errors=True)
        shutil.copytree(self.suite, blessed)
        subprocess.run([VELK, "check", "--bless", "--quiet", blessed], stdout=subprocess.DEVNULL,
                       timeout=PATIENCE)
        self.blessed = {name: read(os.path.join(blessed, name)) for name in texts}

    def review(self, args="s", **start):
        """Starts velk review in the terminal, between two readings of its modes."""
        at = shlex.quote(self.tmp)
        self.tmux.start(
            "cd %s && echo before-the-review && stty -g > stty.before && trap : INT && "
            "%s review %s 2> err; echo \"status=$?\"; stty -g > stty.after; "
            # The terminal stays, for its modes to be read.
            "exec sleep %d" % (at, shlex.quote(VELK), args, PATIENCE * 10), **start)

    def finished(self):
        """The screen after the review, whose exit status it shows."""
        screen = self.tmux.wait_for("status=")
        return screen, int(re.search(r"status=(\d+)", screen).group(1))

    def steps(self, *steps):
        """Each (keys, text): the keys pressed (if any), then the text waited for."""
        for keys, text in steps:
            if keys:
                self.tmux.keys(keys)
            self.tmux.wait_for(text)

    def assertEnded(self, summary, status, accepted):
        """The review over, with the summary and status, the terminal as it
        was and only the accepted files changed."""
        screen, got = self.finished()
        self.assertIn(summary, screen)
        self.assertEqual(got, status)
        self.assertRestored(screen)
        self.assertFiles(accepted)

    def assertRestored(self, screen):
        self.assertEqual(self.tmux.show("alternate_on"), "0")
        self.assertEqual(self.tmux.show("cursor_flag"), "1")
        self.assertEqual(self.tmux.show("keypad_cursor_flag"), "0")
        self.assertEqual(read(os.path.join(self.tmp, "stty.before")),
                         wait_for_file(os.path.join(self.tmp, "stty.after")))
        # What stood on the screen before is back.
        self.assertIn("before-the-review", screen)

    def assertFiles(self, accepted):
        """The accepted cases as a bless writes them, the others untouched."""
        for name in self.original:
            now = read(os.path.join(self.suite, name))
            expected = self.blessed[name] if name in accepted else self.original[name]
            self.assertEqual(now, expected, name)
        self.assertEqual([n for n in os.listdir(self.suite) if TEMPORARY.match(n)], [])

    def test_accept_skip_accept_quit(self):
        self.cases({"a.velk": positive(1), "b.velk": positive(2), "c.velk": positive(3),
                    "d.velk": NEGATIVE, "ok.velk": PASSING})
        self.review()
        screen = self.tmux.wait_for("1 of 4  s/a.velk", KEY_LINE)
        # The aligned view with its source caret, and the key line last.
        self.assertIn("+ 3   PUSHVAR \"x\"", screen)
        self.assertIn("source   3 | y = x + 1;", screen)
        self.assertTrue(screen.rstrip("\n").splitlines()[-1].startswith(KEY_LINE), screen)
        self.steps(("a", "2 of 4  s/b.velk"), ("s", "3 of 4  s/c.velk"),
                   ("a", "4 of 4  s/d.velk"), ("q", "status="))
        self.assertEnded("4 failed cases: 2 accepted, 1 skipped, 1 not reached\n"
                         "  accepted     s/a.velk\n  accepted     s/c.velk\n", 1,
                         {"a.velk", "c.velk"})

    def test_negative_case_shown_as_diff_and_accepted(self):
        self.cases({"neg.velk": NEGATIVE, "pos.velk": positive(1)})
        self.review()
        self.tmux.wait_for("1 of 2  s/neg.velk", "expected: line 3: \"Missing \\\"]\\\"\"")
        self.steps(("d", "would rewrite s/neg.velk:"),
                   ("", "+y = (x + 2;     #~ Parsing Error :: Missing \")\", after sub-expression."))
        self.steps(("a", "2 of 2  s/pos.velk"), ("a", "status="))
        self.assertEnded("2 failed cases: 2 accepted, 0 skipped, 0 not reached", 0,
                         {"neg.velk", "pos.velk"})

    def test_last_failed_reviews_only_what_failed_last_time(self):
        self.cases({"a.velk": positive(1), "b.velk": positive(2), "ok.velk": PASSING})
        subprocess.run([VELK, "check", "--quiet", "s"], cwd=self.tmp, stdout=subprocess.DEVNULL,
                       timeout=PATIENCE)
        # b is mended and c fails anew: only a is left of what failed last time.
        write(os.path.join(self.suite, "b.velk"), self.blessed["b.velk"].decode())
        write(os.path.join(self.suite, "c.velk"), positive(3))
        self.review("--last-failed s")
        self.tmux.wait_for("1 of 1  s/a.velk", KEY_LINE)
        self.steps(("q", "status="))

    def test_follows_the_window_size(self):
        self.cases({"a.velk": positive(1), "b.velk": positive(2)})
        self.review()
        self.tmux.wait_for("1 of 2  s/a.velk")
        for width, height in ((48, 10), (120, 40)):
            self.tmux.run("resize-window", "-t", "t", "-x", str(width), "-y", str(height))
            # The key line moves to the new last row; the header stays on top.
            deadline = time.monotonic() + PATIENCE
            while True:
                lines = self.tmux.screen().split("\n")[:height]
                if lines[height - 1].startswith(" a accept") and len(lines[0]) <= width:
                    break
                self.assertLess(time.monotonic(), deadline, "\n".join(lines))
                time.sleep(0.02)
            self.assertTrue(lines[0].startswith(" velk review  1 of 2  s/a.velk"), lines[0])
            self.assertEqual(self.tmux.show("window_width"), str(width))
        # The whole view fits in 40 rows: no line count in the header.
        self.assertNotIn("lines 1-", lines[0])
        self.tmux.keys("S")
        self.assertEnded("2 failed cases: 0 accepted, 2 skipped, 0 not reached", 1, set())

    def test_ctrl_c_after_an_accept(self):
        self.cases({"a.velk": positive(1), "b.velk": positive(2), "c.velk": positive(3)})
        self.review()
        self.tmux.wait_for("1 of 3")
        self.steps(("a", "2 of 3"), ("C-c", "status="))
        self.assertEnded("velk review: interrupted (SIGINT)\n"
                         "3 failed cases: 1 accepted, 0 skipped, 2 not reached", 1, {"a.velk"})

    def test_ctrl_c_while_accepting_all(self):
        names = ["c%02d.velk" % n for n in range(40)]
        self.cases({name: positive(n) for n, name in enumerate(names)})
        self.review()
        self.tmux.wait_for("1 of 40")
        self.tmux.keys("A", "C-c")
        screen, status = self.finished()
        self.assertRestored(screen)
        # Wherever the signal came, every case is whole: as it was, or as
        # a bless writes it.
        accepted = set()
        for name in names:
            now = read(os.path.join(self.suite, name))
            self.assertIn(now, (self.original[name], self.blessed[name]), name)
            if now == self.blessed[name]:
                accepted.add(name)
        self.assertFiles(accepted)
        self.assertIn("40 failed cases: %d accepted" % len(accepted), screen)
        self.assertEqual(status, 0 if len(accepted) == 40 else 1)

    def test_suspend_and_resume(self):
        self.cases({"a.velk": positive(1), "b.velk": positive(2)})
        at = shlex.quote(self.tmp)
        # Job control needs an interactive shell.
        self.tmux.start("cd %s && PS1='ready$ ' exec bash --norc --noprofile -i" % at)
        self.tmux.wait_for("ready$")
        self.tmux.keys("stty -g > stty.before; %s review s; echo \"status=$?\"; "
                       "stty -g > stty.after" % shlex.quote(VELK), "Enter")
        self.tmux.wait_for("1 of 2")
        self.steps(("a", "2 of 2"), ("C-z", "Stopped"))
        self.assertEqual(self.tmux.show("alternate_on"), "0")
        self.tmux.keys("stty -g > stty.stopped", "Enter")
        self.assertEqual(read(os.path.join(self.tmp, "stty.before")),
                         wait_for_file(os.path.join(self.tmp, "stty.stopped")))
        self.tmux.keys("fg", "Enter")
        screen = self.tmux.wait_for("2 of 2  s/b.velk")
        self.assertEqual(self.tmux.show("alternate_on"), "1")
        self.tmux.keys("s")
        self.tmux.wait_for("2 failed cases: 1 accepted, 1 skipped")
        self.assertEqual(read(os.path.join(self.tmp, "stty.before")),
                         wait_for_file(os.path.join(self.tmp, "stty.after")))
        self.assertEqual(self.tmux.show("alternate_on"), "0")
        self.assertEqual(self.tmux.show("cursor_flag"), "1")
        self.assertFiles({"a.velk"})

    def test_closed_terminal(self):
        at = shlex.quote(self.tmp)
        # The shell outlives the terminal, to note how velk ended. Where
        # SIGHUP is ignored (nohup), velk inherits that and finds out from
        # the terminal itself.
        for n, trap in enumerate((":", "''")):
            self.tmux.kill()
            self.tmux = Tmux(self.tmp, "tmux%d" % n)
            self.cases({"a.velk": positive(1), "b.velk": positive(2)})
            status = os.path.join(self.tmp, "status%d" % n)
            self.tmux.start("cd %s && trap %s HUP && %s review s 2> err; echo $? > %s"
                            % (at, trap, shlex.quote(VELK), status))
            self.tmux.wait_for("1 of 2")
            self.steps(("a", "2 of 2"))
            self.tmux.run("kill-pane", "-t", "t")
            # Ended by itself, not by the signal: the summary could not be
            # written to the closed terminal.
            self.assertEqual(int(wait_for_file(status)), 2, trap)
            self.assertIn(b"cannot write to standard output", read(os.path.join(self.tmp, "err")))
            self.assertFiles({"a.velk"})

    def test_no_color(self):
        self.cases({"a.velk": positive(1)})
        for n, (env, coloured) in enumerate((((), True), ((("NO_COLOR", "1"),), False))):
            # A server of its own for each run.
            self.tmux.kill()
            self.tmux = Tmux(self.tmp, "tmux%d" % n)
            self.review(env=env)
            self.tmux.wait_for("1 of 1", KEY_LINE)
            body = "\n".join(self.tmux.screen(escapes=True).split("\n")[1:-2])
            self.assertEqual(bool(COLOUR.search(body)), coloured, env)
            self.tmux.keys("q")
            self.finished()

    def test_refused_without_a_terminal(self):
        self.cases({"a.velk": positive(1)})
        master, slave = pty.openpty()
        needs = b"velk review needs a terminal on standard input and output"
        try:
            for stdin, stdout, term, why in (
                    (subprocess.DEVNULL, subprocess.PIPE, "screen", needs),
                    (slave, subprocess.PIPE, "screen", needs),
                    (subprocess.DEVNULL, slave, "screen", needs),
                    (slave, slave, "dumb", b"the terminal type 'dumb' cannot place its cursor"),
                    (slave, slave, "no-such-terminal",
                     b"the terminal type 'no-such-terminal' is not known to this system")):
                result = subprocess.run([VELK, "review", self.suite], stdin=stdin, stdout=stdout,
                                        stderr=subprocess.PIPE, timeout=PATIENCE,
                                        env=dict(os.environ, TERM=term))
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(why, result.stderr)
                self.assertIn(b"'velk check --bless' accepts every failed case", result.stderr)
        finally:
            os.close(master)
            os.close(slave)
        self.assertFiles(set())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
