#!/bin/sh
# Runs a GoogleTest program and lets it pass only when it ran to its end.
# GoogleTest makes the file named by TEST_PREMATURE_EXIT_FILE when it starts
# and removes it once every case it was given has finished; a program that
# ends in the middle of a case (the code under test calling exit(0), say), or
# before GoogleTest started, leaves the file behind and fails here, whatever
# its exit code. Other exit codes are returned as they are, so sanitizer
# reports keep failing; a program that ended early is never taken for a skip
# (77) either. Under Wine, run_under_wine.sh hands the file's path on in
# Windows' form.
#
#   sh run_test_program.sh COMMAND [ARGUMENT]...
set -u
marker=$(mktemp "${TMPDIR:-/tmp}/vemlo-test-running-XXXXXX") || exit 1
TEST_PREMATURE_EXIT_FILE=$marker "$@"
code=$?
if [ -e "$marker" ]; then
  rm -f "$marker"
  printf '%s\n' "The test program ended (exit code $code) before its test cases finished: failed." >&2
  if [ "$code" -eq 0 ] || [ "$code" -eq 77 ]; then
    code=1
  fi
fi
exit "$code"
