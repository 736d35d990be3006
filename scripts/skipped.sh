#!/usr/bin/env bash
# Prints each case that the last ctest run of BUILD skipped, with its reason, read from ctest's log:
# ctest itself says only "Skipped", and a case of a parameterised test that skips in one instance
# and passes in another is told passed.
#   bash scripts/skipped.sh [BUILD]
set -euo pipefail
build=${1:-build}
log=$build/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { test = substr($0, index($0, " Test: ") + 7); out = 0; next }
  /^Output:$/ { out = 1; next }
  /^<end of output>$/ { out = 0; collecting = 0; next }
  !out { next }
  # GoogleTest: "file:line: Skipped", the reason, then "[  SKIPPED ] Case (N ms)".
  /: Skipped$/ { collecting = 1; reason = ""; next }
  collecting && /^\[  SKIPPED \] / {
    name = $0
    sub(/^\[  SKIPPED \] /, "", name)
    sub(/ \([0-9]+ ms\)$/, "", name)
    if (name != test && substr(test, length(test) - length(name) + 1) != name) name = test " (" name ")"
    else name = test
    add(name, reason)
    collecting = 0
    next
  }
  collecting { if ($0 != "") reason = reason (reason == "" ? "" : " ") $0; next }
  # The shell tests say "skipped: reason" before they exit with the skip code.
  /^skipped: / { add(test, substr($0, 10)) }
  function add(name, why) {
    if (why == "") why = "no reason given"
    line = "  " name ": " why
    if (!(line in seen)) { seen[line] = 1; lines[++count] = line }
  }
  END {
    if (count == 0) exit
    print ""
    print "Skipped cases, with their reasons:"
    for (i = 1; i <= count; ++i) print lines[i]
  }
' "$log"
