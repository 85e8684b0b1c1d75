#!/bin/sh
# Runs a Windows test program under Wine, in a fresh Wine prefix of its own in
# a folder of its own in the temporary folder (TMPDIR), removed afterwards
# with the Wine server that served it and the folder that server kept there.
# Exits with the program's exit code, or 77 when it passed with a case skipped
# (where VEMLO_ALLOW_SKIP=1 allows that): it did not run whole.
#
#   sh run_under_wine.sh PROGRAM.exe [ARGUMENT]...
set -u
work=$(mktemp -d "${TMPDIR:-/tmp}/vemlo-wine-XXXXXX") || exit 1
output="$work/output"
# No Mono, no Gecko, no menu entries for the user; a 64-bit prefix; Wine's
# own messages only for errors. The Wine server keeps a folder in TMPDIR.
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=" \
  TMPDIR="$work"
# The file that tells whether the program ran to its end (run_test_program.sh),
# named as the program sees it: Wine's drive Z: is the root of the file system.
if [ -n "${TEST_PREMATURE_EXIT_FILE:-}" ]; then
  TEST_PREMATURE_EXIT_FILE="Z:$(printf '%s' "$TEST_PREMATURE_EXIT_FILE" | tr / '\\')"
  export TEST_PREMATURE_EXIT_FILE
fi
wine "$@" >"$output" 2>&1
code=$?
cat "$output"
if [ "$code" -eq 0 ] && grep -q '^\[  SKIPPED \]' "$output"; then
  code=77
fi
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
rm -rf "$work"
exit "$code"
