#!/usr/bin/env python3
"""Tries the programs that every test program runs through on a stand-in
GoogleTest program (StandInTestProgram.cpp) that does what each case asks, and
fails when they let a failure pass, fail a program that passed, lose the
program's report or leave files behind in the temporary folder.

    python3 check_test_runners.py linux STAND_IN CHAIN...
    python3 check_test_runners.py wine STAND_IN.exe CHAIN...

CHAIN is the command that ctest puts before each test program, as the build
gives it: on Linux run_test_program.sh; in the Windows test run (itself run
under with_private_session) run_test_program.sh around run_under_wine.sh.
Each platform has its table of cases.

ctest runs this script itself, not through run_test_program.sh: a runner that
lost exit codes would lose this script's failure too.
"""
import contextlib
import os
import signal
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ENDED_EARLY = "before its test cases finished: failed."
NO_PROGRAM = "/no-such-program"


def ended_early(code):
    return f"The test program ended (exit code {code}) {ENDED_EARLY}"


# Each case: its name, what the stand-in is asked to do (None: a program that
# cannot be run is given instead), the exit code the chain must end with, and
# what its output must hold. The runner's message must be there exactly when
# a case expects it. Every platform's chain is tried on these, and on cases of
# its own.
EVERY_CHAIN = [
    ("its cases pass", "pass", 0, ["[  PASSED  ] 2 tests."]),
    ("a case fails an assertion, another is skipped", "fail", 1, ["[  FAILED  ] StandIn.DoesWhatItIsAsked"]),
    ("exits 0 in a case", "exit-0", 1, [ended_early(0)]),
]
CASES = {
    "linux": {
        "time_limit": 20,
        "cases": EVERY_CHAIN + [
            ("its cases pass and it ends with its own code", "leak", 23, ["[  PASSED  ] 2 tests."]),
            ("exits 77 in a case", "exit-77", 1, [ended_early(77)]),
            ("a signal ends it in a case", "signal", 143, [ended_early(143)]),
            ("cannot be run", None, 127, [ended_early(127)]),
        ],
    },
    "wine": {
        "time_limit": 120,
        "cases": EVERY_CHAIN + [
            ("it passes with a case skipped", "skip", 77, ["[  SKIPPED ] 1 test"]),
        ],
    },
}


def run_case(chain, stand_in, asked, time_limit):
    """The chain's exit code (none when it was stopped at the time limit), its
    output (standard output and error together) and the files it left in the
    temporary folder, which is one of its own."""
    command = chain + ([stand_in, asked] if asked else [NO_PROGRAM])
    with tempfile.TemporaryDirectory() as temporary:
        with subprocess.Popen(command, env=dict(os.environ, TMPDIR=temporary), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True) as process:
            try:
                output, _ = process.communicate(timeout=time_limit)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(process.pid, signal.SIGKILL)  # the chain's processes
                return None, f"(stopped: it did not end within {time_limit} s)", []
        return process.returncode, output.decode(errors="replace"), os.listdir(temporary)


def check_case(case, chain, stand_in, time_limit):
    """What is wrong with the case's run (empty when nothing is), and its output."""
    _, asked, expected_code, said = case
    code, output, left = run_case(chain, stand_in, asked, time_limit)
    wrong = []
    if code != expected_code:
        wrong.append(f"exit code {code}, expected {expected_code}")
    wrong += [f"no {text!r} in the output" for text in said if text not in output]
    if ENDED_EARLY in output and not any(ENDED_EARLY in text for text in said):
        wrong.append("the runner's message, though the program ran to its end")
    if left:
        wrong.append(f"left in the temporary folder: {', '.join(sorted(left))}")
    return wrong, output


def main(platform, stand_in, chain):
    table = CASES[platform]
    # The cases run side by side (each in a Wine prefix of its own under Wine).
    with ThreadPoolExecutor() as pool:
        checked = list(pool.map(lambda case: check_case(case, chain, stand_in, table["time_limit"]),
                                table["cases"]))
    failed = 0
    for case, (problems, output) in zip(table["cases"], checked):
        print(f"{'FAILED' if problems else 'ok'}: {case[0]}")
        if problems:
            print("".join(f"  {problem}\n" for problem in problems) + "  output:\n" + output)
            failed += 1
    print(f"{len(table['cases']) - failed} of {len(table['cases'])} cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] not in CASES:
        sys.exit(f"usage: {sys.argv[0]} {'|'.join(CASES)} STAND_IN CHAIN...")
    sys.exit(main(sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3:]))
