#!/usr/bin/env bash
# skipped_test.sh SOURCE WORK BUILD
# GoogleTest exits 0 when it skips: a project with the cases' skip rule runs a case whose every
# instance skips, one that skips in one instance only and one that passes, one that skips in one
# instance and fails in the other, and a shell test that exits with the skip code. ctest must tell
# the first and the last skipped and the failing one failed, and scripts/skipped.sh must list every
# skipped instance with its reason. Every GoogleTest case of the build BUILD, those run once per
# texture storage too, carries the rule.
set -euo pipefail
source_dir=$1
work=$2
build=$3
rm -rf "$work"
mkdir -p "$work/project"
gtest_output() { # passed-count skipped-case reason
  printf '[ RUN      ] %s\n/x/case_test.cpp:12: Skipped\n%s\n[  SKIPPED ] %s (0 ms)\n' "$2" "$3" "$2"
  printf '[==========] 1 test from 1 test suite ran. (0 ms total)\n[  PASSED  ] %s tests.\n' "$1"
  printf '[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] %s\n' "$2"
}
gtest_output 0 Suite.AllSkip "only root can do this" > "$work/all.txt"
gtest_output 1 Paths/Suite.Some/1 "a host-memory matter" > "$work/some.txt"
printf '[  PASSED  ] 1 test.\n' > "$work/pass.txt"
gtest_output 0 Paths/Suite.Fails/1 "a host-memory matter" > "$work/fails.txt"
printf '[  FAILED  ] 1 test, listed below:\n[  FAILED  ] Paths/Suite.Fails/0\n\n 1 FAILED TEST\n' >> "$work/fails.txt"
cat > "$work/project/CMakeLists.txt" << EOF
cmake_minimum_required(VERSION 3.25)
project(skipped NONE)
include("$source_dir/cmake/CelluviaCommon.cmake")
enable_testing()
add_test(NAME Suite.AllSkip COMMAND cat "$work/all.txt")
add_test(NAME */Suite.Some/* COMMAND cat "$work/some.txt")
add_test(NAME Suite.Pass COMMAND cat "$work/pass.txt")
add_test(NAME */Suite.Fails/* COMMAND sh -c "cat '$work/fails.txt'; exit 1")
add_test(NAME Shell.Skips COMMAND sh -c "echo 'skipped: no namespace here'; exit 77")
set_tests_properties(Suite.AllSkip */Suite.Some/* Suite.Pass */Suite.Fails/* PROPERTIES SKIP_REGULAR_EXPRESSION "\${CELLUVIA_GTEST_SKIPPED}")
set_tests_properties(Shell.Skips PROPERTIES SKIP_RETURN_CODE 77)
EOF
cmake -S "$work/project" -B "$work/build" > "$work/configure.log"
# The failing case fails the run.
(cd "$work/build" && ctest > "$work/ctest.log") && { cat "$work/ctest.log"; exit 1; }
status=0
expect() { grep -q -F -- "$2" "$1" || { echo "missing in $(basename "$1"): $2" >&2; status=1; }; }
grep -q "Suite.AllSkip \.*\*\*\*Skipped" "$work/ctest.log" || { echo "Suite.AllSkip is not told skipped" >&2; status=1; }
grep -q "Suite.Some/\* \.*   Passed" "$work/ctest.log" || { echo "*/Suite.Some/* is not told passed" >&2; status=1; }
grep -q "Suite.Pass \.*   Passed" "$work/ctest.log" || { echo "Suite.Pass is not told passed" >&2; status=1; }
grep -q "Suite.Fails/\* \.*\*\*\*Failed" "$work/ctest.log" || { echo "*/Suite.Fails/* is not told failed" >&2; status=1; }
grep -q "Shell.Skips \.*\*\*\*Skipped" "$work/ctest.log" || { echo "Shell.Skips is not told skipped" >&2; status=1; }
bash "$source_dir/scripts/skipped.sh" "$work/build" > "$work/skipped.log"
expect "$work/skipped.log" "  Suite.AllSkip: only root can do this"
expect "$work/skipped.log" "  */Suite.Some/* (Paths/Suite.Some/1): a host-memory matter"
expect "$work/skipped.log" "  Shell.Skips: no namespace here"
if grep -q "Suite.Pass" "$work/skipped.log"; then echo "a passed case is listed skipped" >&2; status=1; fi
[ $status -eq 0 ] || { cat "$work/ctest.log" "$work/skipped.log" >&2; }
named() { # the names of the build's tests whose line of the kind given matches
  find "$build" -name CTestTestfile.cmake -not -path "$work/*" -print0 \
    | xargs -0 sed -n "s/^$1(\\[=\\[\\([^]]*\\)\\]=\\] $2.*/\\1/p" | LC_ALL=C sort
}
named add_test '"[^"]*" "--gtest_filter=' > "$work/cases.txt"
named set_tests_properties 'PROPERTIES .*SKIP_REGULAR_EXPRESSION' > "$work/ruled.txt"
if [ ! -s "$work/cases.txt" ]; then echo "no GoogleTest case found in $build" >&2; status=1; fi
unruled=$(LC_ALL=C comm -23 "$work/cases.txt" "$work/ruled.txt")
if [ -n "$unruled" ]; then
  echo "GoogleTest cases without the skip rule, which ctest would tell passed when they skip:" >&2
  echo "$unruled" >&2
  status=1
fi
exit $status
