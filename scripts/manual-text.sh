#!/bin/sh
# Writes the manual page $1 as plain text with DOS line ends to $2, for the
# Windows package, where there is no man.
set -eu
MANWIDTH=78 MAN_KEEP_FORMATTING=0 man -l "$1" 2>/dev/null | col -bx | sed 's/$/\r/' >"$2"
