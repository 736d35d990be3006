#!/usr/bin/env bash
# Builds a second tree with AddressSanitizer and UndefinedBehaviorSanitizer (leak checks on) and
# runs every test in it. Installs what is missing first. Extra arguments go to CMake.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SANITIZE_BUILD_DIR:-$root/build-sanitize}
# float-cast-overflow is not part of GCC's "undefined" group; every finding stops the test.
flags="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer"
BUILD_DIR=$build bash "$root/scripts/configure.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags" "$@"
# Leak stacks are unwound in full: PoCL and LLVM keep no frame pointers, and a suppression must
# see where an allocation really starts. The dynamic-TLS hook is off: with it, LeakSanitizer's
# thread tracer crashes on PoCL's worker threads (a fault of GCC 12's runtime with glibc 2.36).
# The runtime's own alternate signal stack is off: the LLVM inside PoCL replaces it on the thread
# that compiles with one of its own from the heap, sized by the CPU's signal frame, and at thread
# exit GCC 12's runtime unmaps whatever stack is registered as if it were its own, which dies with
# "unable to unmap" on CPUs where that heap block is not page-aligned (AMD with AVX2). Faults are
# still caught and reported; only a stack overflow's report is lost.
export ASAN_OPTIONS="use_sigaltstack=0:detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=30:intercept_tls_get_addr=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# PoCL keys its program cache by the program text, build options and device, which are the same in
# both trees: the programs the test tree compiled (CI runs it first) serve here, instead of being
# compiled again, slower, in every sanitized process that is first to need one.
tests_cache=${BUILD_DIR:-$root/build}/pocl-cache
if [ -d "$tests_cache" ] && [ "$tests_cache" != "$build/pocl-cache" ]; then
  mkdir -p "$build/pocl-cache"
  find "$tests_cache" -mindepth 1 -maxdepth 1 -type d -exec cp -a -t "$build/pocl-cache" {} +
fi
cd "$build"
# A failing test runs once more: at exit PoCL's own threads now and then still hold a program
# they were reading, which LeakSanitizer then reports. Both runs' output stays in the log.
status=0
ctest --output-on-failure -j "$(nproc)" --timeout 1800 --repeat until-pass:2 || status=$?
bash "$root/scripts/skipped.sh" "$build"
exit $status
