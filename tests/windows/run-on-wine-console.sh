#!/usr/bin/env bash
# Runs a Windows program under wine with a console of its own: wine makes
# its console from the terminal its standard handles are on, so the program
# runs on a pseudo-terminal (script(1)) of 80 x 25 cells. The program's
# standard output and error go to a log, printed here once it ends; its
# console (CONIN$, CONOUT$) is the pseudo-terminal. The exit status is the
# program's.
#
# Usage: run-on-wine-console.sh PROGRAM.exe [ARGUMENT...]
# WINEPREFIX and a running wineserver (scripts/test-windows.sh) are the
# caller's.
set -uo pipefail
log=$(mktemp "${TMPDIR:-/tmp}/molvanex-wine-XXXXXX")
# The pseudo-terminal's keyboard stays open and silent while the program
# runs (an ended one would type an end-of-file into the console).
exec 3< <(sleep 600)
silent_keys=$!
command="stty rows 25 cols 80; exec wine $(printf '%q ' "$@") >$(printf '%q' "$log") 2>&1"
script -qec "$command" /dev/null <&3 >/dev/null
status=$?
kill "$silent_keys" 2>/dev/null
exec 3<&-
cat "$log"
rm -f "$log"
exit "$status"
