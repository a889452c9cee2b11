#!/usr/bin/env python3
"""The JUnit report of `velk check`, read back with a real XML parser.

Usage: junit_report_test.py VELK SOURCE_DIR

Runs velk check with --format junit=PATH on the example suites and on a
fixture whose texts hold markup characters, control bytes and broken UTF-8,
then checks that the file is well-formed XML whose elements and counts
match what the run printed.
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from junit_rules import check_report  # noqa: E402

VELK = sys.argv[1] if len(sys.argv) > 1 else "velk"
# velk check keeps a record of failed cases in the user's cache folder: the
# runs here keep theirs in a temporary folder, removed at the end.
CACHE = tempfile.TemporaryDirectory()
os.environ["XDG_CACHE_HOME"] = CACHE.name
SOURCE_DIR = sys.argv[2] if len(sys.argv) > 2 else "."
SUITE = os.path.join(SOURCE_DIR, "examples", "suite")
BROKEN = os.path.join(SOURCE_DIR, "examples", "broken")

# The fixture: names and bytes that XML must be protected from.
NASTY = {
    # A failure whose log line holds markup and a control byte (the string
    # operand differs: "<a&b>" against "<a&c>\x01").
    "markup.velk": b'#source\nx = "<a&b>";\n#bytecode\nPUSHSTR "<a&c>\x01"; ASS "x"; POP 1; RETURN 0\n',
    # A failure whose strings hold bytes that are not UTF-8.
    "latin1.velk": b'#source\nx = "caf\xe9";\n#bytecode\nPUSHSTR "caf\xe8"; ASS "x"; POP 1; RETURN 0\n',
    # An aborted case whose message quotes an apostrophe and quotes.
    "quote's.velk": b"#source\nx = (1;\n#bytecode\nRETURN 0\n",
    # An annotated case whose source compiles: it fails on its annotation's line.
    "expects.velk": b"#source\nx = 1;\ny = 2;  #~ Missing\n#bytecode\n",
    # A failure whose first difference is the closing RETURN 0, which the
    # #source section's last line stands for.
    "no_return.velk": b"#source\nx;\n\n#bytecode\nPUSHVAR \"x\"; POP 1\n",
    # Expected to fail, with a reason that holds markup.
    "xfail.velk": b"#source\n# XFAIL: <a> & 'b'\nx = 2;\n#bytecode\nRETURN 0\n",
}


def run_check(suites, report):
    result = subprocess.run([VELK, "check", "--color=always", "--format", "junit=" + report] + suites,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr


def summary_counts(stdout):
    plain = re.sub(r"\x1b\[[0-9;]*m", "", stdout)
    match = re.search(r"^(\d+) cases?: (\d+) passed, (\d+) failed, (\d+) aborted"
                      r"(?:, (\d+) expected to fail)?$", plain, re.M)
    assert match, "no summary line in:\n" + plain
    return tuple(int(g or 0) for g in match.groups())


class JunitReport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        nasty = os.path.join(cls.tmp.name, "nasty")
        os.mkdir(nasty)
        for name, data in NASTY.items():
            with open(os.path.join(nasty, name), "wb") as f:
                f.write(data)
        cls.suites = [SUITE, BROKEN, nasty]
        cls.report = os.path.join(cls.tmp.name, "report.xml")
        cls.status, cls.stdout, cls.stderr = run_check(cls.suites, cls.report)
        with open(cls.report, "rb") as f:
            cls.data = f.read()

    def setUp(self):
        self.root = check_report(self, self.data)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_run_failed_and_wrote_nothing_on_stderr(self):
        self.assertEqual(self.status, 1)
        self.assertEqual(self.stderr, b"")

    def test_counts_agree_with_the_run_and_with_the_elements(self):
        total, passed, failed, aborted, xfailed = summary_counts(self.stdout)
        root = self.root
        self.assertEqual(root.tag, "testsuites")
        cases = root.findall("./testsuite/testcase")
        self.assertEqual(len(cases), total)
        self.assertEqual(int(root.get("tests")), total)
        self.assertEqual(int(root.get("failures")), failed)
        self.assertEqual(int(root.get("errors")), aborted)
        self.assertEqual(len(root.findall("./testsuite/testcase/failure")), failed)
        self.assertEqual(len(root.findall("./testsuite/testcase/error")), aborted)
        self.assertEqual(total - failed - aborted - xfailed, passed)
        self.assertEqual(len(root.findall("./testsuite/testcase/skipped")), xfailed)
        for suite in root.findall("testsuite"):
            children = suite.findall("testcase")
            self.assertEqual(int(suite.get("tests")), len(children))
            self.assertEqual(int(suite.get("failures")), len(suite.findall("testcase/failure")))
            self.assertEqual(int(suite.get("errors")), len(suite.findall("testcase/error")))
            self.assertEqual(int(suite.get("skipped")), len(suite.findall("testcase/skipped")))
            self.assertGreaterEqual(float(suite.get("time")), 0.0)
        self.assertNotIn("skipped", root.attrib)

    def test_one_suite_per_argument_with_its_cases_in_name_order(self):
        suites = self.root.findall("testsuite")
        self.assertEqual([s.get("name") for s in suites], self.suites)
        for suite in suites:
            names = [c.get("name") for c in suite.findall("testcase")]
            self.assertEqual(names, sorted(names, key=lambda n: n.encode()))
            for case in suite.findall("testcase"):
                self.assertEqual(case.get("classname"), suite.get("name"))
                self.assertGreaterEqual(float(case.get("time")), 0.0)
        self.assertEqual(len(suites[0].findall("testcase")), len(os.listdir(SUITE)))
        self.assertEqual(suites[0].findall("testcase/failure") + suites[0].findall("testcase/error"), [])

    def case(self, name):
        found = [c for c in self.root.iter("testcase") if c.get("name") == name]
        self.assertEqual(len(found), 1, name)
        return found[0]

    def test_a_failure_carries_the_comparison_line_and_the_plain_view(self):
        failure = self.case("failed_wrong_opcode.velk").find("failure")
        self.assertEqual(failure.get("message"),
                         'Instructions at index 2 have different opcodes ("ADD" != "SUB")')
        text = failure.text
        self.assertIn("> 2 2 ADD", text)
        self.assertIn("source   4 | x = 1 + 2;\n", text)
        self.assertIn("|     ^~~~~\n", text)
        self.assertNotIn("\x1b", text, "the report has no colour, even with --color=always")

    def test_an_abort_carries_its_heading_and_message(self):
        error = self.case("aborted_parse.velk").find("error")
        self.assertEqual(error.get("message"), 'Parsing Error :: Missing ")", after sub-expression.')
        self.assertEqual(error.get("type"), "aborted")
        quoted = self.case("quote's.velk").find("error")
        self.assertEqual(quoted.get("message"), 'Parsing Error :: Missing ")", after sub-expression.')

    def test_an_abort_names_its_file_and_line_and_carries_the_located_diagnostic(self):
        case = self.case("aborted_parse.velk")
        path = os.path.join(BROKEN, "aborted_parse.velk")
        self.assertEqual(case.get("file"), path)
        self.assertEqual(case.get("line"), "3")
        self.assertEqual(case.find("error").text,
                         path + ':3:11: Parsing Error :: Missing ")", after sub-expression.\n'
                         "3 | x = (1 + 2;\n"
                         "  |           ^\n"
                         "hint: to expect this diagnostic, empty #bytecode and end line 3 with:"
                         ' #~ Parsing Error :: Missing ")", after sub-expression.\n')

    def test_every_failure_names_the_line_of_its_first_difference(self):
        failed = [c for c in self.root.iter("testcase") if c.find("failure") is not None]
        self.assertGreaterEqual(len(failed), 5)
        for case in failed:
            self.assertIn("line", case.attrib, case.get("name"))
        lines = {name: self.case(name).get("line") for name in
                 ("failed_wrong_opcode.velk", "failed_float_rounding.velk", "markup.velk",
                  "expects.velk", "no_return.velk")}
        self.assertEqual(lines, {"failed_wrong_opcode.velk": "4", "failed_float_rounding.velk": "6",
                                 "markup.velk": "2", "expects.velk": "3", "no_return.velk": "3"})

    def test_an_expected_failure_is_skipped_with_its_reason(self):
        skipped = self.case("xfail.velk").findall("*")
        self.assertEqual([e.tag for e in skipped], ["skipped"])
        self.assertEqual(skipped[0].get("message"), "expected to fail: <a> & 'b'")

    def test_markup_control_bytes_and_broken_utf8_survive_as_text(self):
        markup = self.case("markup.velk").find("failure").get("message")
        self.assertEqual(markup, 'PUSHSTR Instructions (at index 0) have different string operands '
                                 '(at index 0) ("<a&b>" != "<a&c>\ufffd")')
        latin1 = self.case("latin1.velk").find("failure").get("message")
        self.assertIn('("caf\ufffd" != "caf\ufffd")', latin1)


class DuplicateSuites(unittest.TestCase):
    def test_a_suite_given_twice_is_one_testsuite_with_its_cases(self):
        with tempfile.TemporaryDirectory() as tmp:
            report = os.path.join(tmp, "report.xml")
            link = os.path.join(tmp, "link")
            os.symlink(os.path.abspath(BROKEN), link)
            other = os.path.abspath(BROKEN) if BROKEN != os.path.abspath(BROKEN) \
                else os.path.relpath(BROKEN)
            # Spelled as text ("s/", "s/.//"), and spelled two ways that
            # name one folder (its absolute or relative path, a link to it),
            # each before and after the other.
            tables = [
                [BROKEN, BROKEN, BROKEN + "/", os.path.join(BROKEN, ".") + "//", SUITE],
                [BROKEN, other, SUITE, link],
                [link, BROKEN, SUITE],
                [other, SUITE, BROKEN],
            ]
            for spellings in tables:
                with self.subTest(spellings):
                    code, _, stderr = run_check(spellings, report)
                    self.assertEqual((code, stderr), (1, b""))
                    with open(report, "rb") as f:
                        root = check_report(self, f.read())
                    suites = root.findall("testsuite")
                    # The folder first, under its first spelling; no
                    # empty testsuite for its other spellings.
                    self.assertEqual([s.get("name") for s in suites], [spellings[0], SUITE])
                    names = [c.get("name") for c in suites[0].findall("testcase")]
                    self.assertEqual(names, sorted(os.listdir(BROKEN)))
                    self.assertEqual(int(suites[0].get("tests")), len(os.listdir(BROKEN)))


    def test_a_suite_whose_cases_ran_under_another_has_no_testsuite(self):
        with tempfile.TemporaryDirectory() as tmp:
            report = os.path.join(tmp, "report.xml")
            top = os.path.join(tmp, "top")
            sub = os.path.join(top, "sub")
            empty = os.path.join(tmp, "empty")
            hidden = os.path.join(tmp, "hidden")
            os.makedirs(sub)
            os.mkdir(empty)
            os.mkdir(hidden)
            case = "#source\nx;\n#bytecode\nPUSHVAR \"x\"; POP 1; RETURN 0\n"
            a = os.path.join(top, "a.velk")
            dot = os.path.join(hidden, ".c.velk")
            for path in (a, os.path.join(sub, "b.velk"), dot):
                with open(path, "w") as f:
                    f.write(case)
            # Each case once, under the suite that ran it, in either order;
            # a folder that holds no case at all keeps its empty testsuite
            # (one whose only file is hidden too).
            table = [
                (["-r", top, sub, empty], [(top, 2), (empty, 0)]),
                ([top, a], [(top, 1)]),
                ([a, top], [(a, 1)]),
                ([sub, "-r", top], [(sub, 1), (top, 1)]),
                ([dot, hidden], [(dot, 1), (hidden, 0)]),
            ]
            for arguments, expected in table:
                with self.subTest(arguments):
                    code, _, stderr = run_check(arguments, report)
                    self.assertEqual((code, stderr), (0, b""))
                    with open(report, "rb") as f:
                        root = check_report(self, f.read())
                    shown = [(s.get("name"), int(s.get("tests"))) for s in root.findall("testsuite")]
                    self.assertEqual(shown, expected)


class StoppedRun(unittest.TestCase):
    def test_cases_a_failure_limit_kept_from_running_are_skipped(self):
        with tempfile.TemporaryDirectory() as tmp:
            report = os.path.join(tmp, "report.xml")
            for jobs in ("-j1", "-j4"):
                result = subprocess.run([VELK, "check", jobs, "--max-failures=2", "--format",
                                         "junit=" + report, SUITE, BROKEN],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(result.returncode, 1)
                with open(report, "rb") as f:
                    root = check_report(self, f.read())
                broken = root.findall("testsuite")[1]
                results = [(c.get("name"), [r.tag for r in c]) for c in broken.findall("testcase")]
                self.assertEqual(results[:2], [("aborted_assembly.velk", ["error"]),
                                               ("aborted_compile.velk", ["error"])], jobs)
                self.assertEqual(len(results), len(os.listdir(BROKEN)), jobs)
                for name, tags in results[2:]:
                    self.assertEqual(tags, ["skipped"], name)
                skipped = broken.find("testcase/skipped")
                self.assertEqual(skipped.get("message"),
                                 "not run: the run stopped at its failure limit")
                self.assertEqual(int(root.get("tests")),
                                 len(os.listdir(SUITE)) + len(os.listdir(BROKEN)))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
