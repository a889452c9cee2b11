"""The rules of the JUnit schema that CI servers validate reports with (the
one of Jenkins' xUnit plugin), as far as velk's reports use it, and the
consistency of the counts and times within one report.

check_report(test, data) parses the report bytes and fails the unittest
test on the first element or attribute that breaks a rule.
"""
import xml.etree.ElementTree as ET

ROOT_ATTRIBUTES = {"name", "time", "tests", "failures", "disabled", "errors"}
SUITE_ATTRIBUTES = {"name", "tests", "failures", "errors", "time", "disabled", "skipped",
                    "timestamp", "hostname", "id", "package", "file", "log", "url", "version"}
SUITE_CHILDREN = {"testcase", "properties", "system-out", "system-err"}
CASE_ATTRIBUTES = {"name", "classname", "file", "line", "time", "status", "assertions"}
CASE_CHILDREN = {"skipped", "error", "failure", "system-out", "system-err"}
RESULT_ATTRIBUTES = {"type", "message"}
MICROSECOND = 1e-6


def micros(text):
    return round(float(text) / MICROSECOND)


def check_report(test, data):
    root = ET.fromstring(data)
    test.assertEqual(root.tag, "testsuites")
    test.assertLessEqual(set(root.attrib), ROOT_ATTRIBUTES, "testsuites")
    totals = {"tests": 0, "failures": 0, "errors": 0, "time": 0}
    for suite in root:
        test.assertEqual(suite.tag, "testsuite")
        test.assertLessEqual(set(suite.attrib), SUITE_ATTRIBUTES, "testsuite")
        test.assertIn("tests", suite.attrib, "testsuite requires tests")
        counts = {"tests": 0, "failures": 0, "errors": 0, "skipped": 0, "time": 0}
        for case in suite:
            test.assertIn(case.tag, SUITE_CHILDREN)
            if case.tag != "testcase":
                continue
            test.assertLessEqual(set(case.attrib), CASE_ATTRIBUTES, "testcase")
            test.assertTrue(case.get("name"), "testcase requires name")
            test.assertTrue(case.get("file"), "every testcase names its file")
            if "line" in case.attrib:
                test.assertGreater(int(case.get("line")), 0)
            counts["tests"] += 1
            counts["time"] += micros(case.get("time"))
            results = [child for child in case if child.tag in ("skipped", "error", "failure")]
            test.assertLessEqual(len(results), 1, case.get("name"))
            for child in case:
                test.assertIn(child.tag, CASE_CHILDREN)
                test.assertLessEqual(set(child.attrib), RESULT_ATTRIBUTES, child.tag)
            for child in results:
                counts[{"skipped": "skipped", "error": "errors", "failure": "failures"}[child.tag]] += 1
        for key in ("tests", "failures", "errors", "skipped"):
            test.assertEqual(int(suite.get(key, "0")), counts[key], "testsuite " + key)
        test.assertEqual(micros(suite.get("time")), counts["time"], "testsuite time")
        for key in totals:
            totals[key] += counts[key]
    for key in ("tests", "failures", "errors"):
        test.assertEqual(int(root.get(key)), totals[key], "testsuites " + key)
    test.assertEqual(micros(root.get("time")), totals["time"], "testsuites time")
    return root


if __name__ == "__main__":
    # junit_rules.py REPORT: the check for tests in other languages; exit
    # status 0 when the report keeps every rule.
    import sys
    import unittest

    with open(sys.argv[1], "rb") as f:
        check_report(unittest.TestCase(), f.read())
