#!/usr/bin/env bash
# The Windows program and the POSIX one, given the same template and the
# same keys on a pipe, leave byte-identical ZIRVO.EXE files, write the same
# transcript and end with the same status. Each table row is one run: the
# keys typed, and how it ends (a declined review still leaves the unpatched
# copy as ZIRVO.EXE; "none" leaves no ZIRVO.EXE).
#
# Usage: same-result.sh MOLVANEX.EXE NATIVE-MOLVANEX MAKE-SAMPLE-TEMPLATE
# WINEPREFIX and a running wineserver (scripts/test-windows.sh) are the
# caller's.
set -uo pipefail
exe=$1 native=$2 maker=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/molvanex-same-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
# keys (printf format) | what the run ends with
cases=(
  '0.250\r\ry|customized'
  '\r1.005\ry|customized'
  '9.999\r0.001\rn|declined'
  # A rejected rate: the keys typed ahead are dropped, and the piped keys
  # end at the prompt asked again -- a break, no ZIRVO.EXE on either side.
  '0.5\r0.250\r\ry|none'
)
"$maker" "$work/ZIRVO20.BIN" >/dev/null || exit 1
touch -d '1991-05-04 10:20:30' "$work/ZIRVO20.BIN"
for row in "${cases[@]}"; do
  keys=${row%|*}
  for side in unix windows; do
    rm -rf "$work/$side" && mkdir "$work/$side"
    cp -p "$work/ZIRVO20.BIN" "$work/$side/"
    printf "$keys" >"$work/$side/keys"
  done
  (cd "$work/unix" && "$native" <keys >transcript 2>errors)
  unix_status=$?
  (cd "$work/windows" && wine "$exe" <keys >transcript 2>errors)
  windows_status=$?
  if [[ ${row#*|} == none ]]; then
    if [[ -e $work/unix/ZIRVO.EXE || -e $work/windows/ZIRVO.EXE ]]; then
      echo "FAIL [$row]: a ZIRVO.EXE where none was expected"; failures=$((failures + 1))
    fi
  elif [[ ! -f $work/unix/ZIRVO.EXE ]]; then
    echo "FAIL [$row]: the POSIX program left no ZIRVO.EXE"; failures=$((failures + 1))
  elif ! cmp -s "$work/unix/ZIRVO.EXE" "$work/windows/ZIRVO.EXE"; then
    echo "FAIL [$row]: ZIRVO.EXE differs (or is missing) on Windows"; failures=$((failures + 1))
  fi
  if ! cmp -s "$work/unix/transcript" "$work/windows/transcript"; then
    echo "FAIL [$row]: the transcripts differ"; diff "$work/unix/transcript" "$work/windows/transcript" | head -20
    failures=$((failures + 1))
  fi
  if [[ $unix_status -ne $windows_status ]]; then
    echo "FAIL [$row]: exit status $unix_status on POSIX, $windows_status on Windows"; failures=$((failures + 1))
  fi
  if cmp -s "$work/ZIRVO20.BIN" "$work/windows/ZIRVO.EXE" && [[ ${row#*|} == customized ]]; then
    echo "FAIL [$row]: ZIRVO.EXE is the unpatched template"; failures=$((failures + 1))
  fi
  echo "ran [$row]: status $windows_status"
done
exit $((failures > 0))
