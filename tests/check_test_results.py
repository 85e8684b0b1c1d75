#!/usr/bin/env python3
"""Fails a test run in which a test did not run, or whose tests are not named
so that a case can be named again.

    python3 check_test_results.py RESULTS CPU_REFERENCE_FOLDER

RESULTS is ctest's JUnit file (ctest --output-junit); the exit code is 1 when
the run fails here. A test that ctest reports as not run (skipped) or disabled
found nothing, so it fails the run, unless VEMLO_ALLOW_SKIP=1 in the
environment allows skips. The CPU reference cases skip, without being allowed
to, only while their data set (CPU_REFERENCE_FOLDER) is absent; with anything
there, their skip is a failure like any other. A test's name must be short and
hold no blank: a name that shows a parameter's printed bytes (pointers among
them) changes from build to build.
"""
import os
import sys
import xml.etree.ElementTree as ElementTree

CPU_REFERENCE_CASES = "CPUReference.EveryApplicableCaseOfEveryDefinedOpcodePasses"
# The statuses ctest gives a test that did not run.
NOT_RUN = ("notrun", "disabled")
MAX_NAME_LENGTH = 150


def read_tests(results):
    """The tests of the results, as (name, status)."""
    cases = ElementTree.parse(results).getroot().iter("testcase")
    return [(case.get("name", ""), case.get("status")) for case in cases]


def badly_named(tests):
    return [name for name, _ in tests if not name or len(name) > MAX_NAME_LENGTH or any(c.isspace() for c in name)]


def not_run(tests, cpu_reference_folder):
    skipped = [name for name, status in tests if status in NOT_RUN]
    if not os.path.exists(cpu_reference_folder):
        skipped = [name for name in skipped if name != CPU_REFERENCE_CASES]
    return skipped


def report(heading, names):
    print(heading)
    for name in names:
        print(f"  {name}")
    sys.stdout.flush()


def main(results, cpu_reference_folder):
    try:
        tests = read_tests(results)
    except (OSError, ElementTree.ParseError) as error:
        print(f"cannot read ctest's results {results}: {error}", file=sys.stderr)
        return 1
    bad_names = badly_named(tests)
    if bad_names:
        report(f"These test names are longer than {MAX_NAME_LENGTH} characters or hold a blank:", bad_names)
        print("A test's name must stay the same from build to build: name the parameters of its cases.",
              file=sys.stderr)
        return 1
    skipped = not_run(tests, cpu_reference_folder)
    if not skipped:
        return 0
    report("These tests did not run:", skipped)
    if os.environ.get("VEMLO_ALLOW_SKIP") == "1":
        print("(allowed by VEMLO_ALLOW_SKIP=1)")
        return 0
    print("A test that cannot run fails the test run; VEMLO_ALLOW_SKIP=1 allows skips.", file=sys.stderr)
    return 1


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print("usage: check_test_results.py RESULTS CPU_REFERENCE_FOLDER", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
