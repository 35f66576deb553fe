#!/usr/bin/env bash
# The whole test suite: a normal build and an AddressSanitizer + UndefinedBehaviorSanitizer
# build, each running every test, then a ThreadSanitizer build running the tests
# that start threads (label "threads"), then the i386 build (the appliance's 32-bit x86)
# running every test, and last the main job's programs built unoptimised for i386 (they
# must link as the optimised ones do; nothing runs them). The normal and i386 builds build
# the benchmarks of bench/ too, so that they keep building; nothing here runs them. Any
# failure or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
# Real mail for the tests that read it (outside the repository; see the script).
QOR_CORPORA=$(bash tools/fetch-corpora.sh)
export QOR_CORPORA

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
jobs=$(nproc)

# The programs' end-to-end tests mostly wait (for a screen under tmux, a scanner's
# bound, a retry's pause): they run beside the others, several at once, rather than
# taking turns on the cores with the tests that compute. Their output follows the others'.
waiting='^(console_tests|queuescan_tests)$'
waiting_log=$(mktemp)
waiting_pid=
trap 'if [ -n "$waiting_pid" ]; then kill "$waiting_pid" 2>/dev/null || true; fi; rm -f "$waiting_log"' EXIT

status=0
for flavour in normal sanitize tsan i386; do
  echo "=== $flavour build"
  start=$SECONDS
  bash tools/build.sh "$flavour"
  echo "=== $flavour build took $((SECONDS - start)) s"
  echo "=== $flavour tests"
  start=$SECONDS
  run_tests=(ctest --test-dir "build/$flavour" --output-on-failure --timeout 600)
  if [ "$flavour" = tsan ]; then
    "${run_tests[@]}" -j "$jobs" -L threads --no-tests=ignore || status=1
  else
    # The test programs are listed once, first: two runs that each listed a program
    # anew at the same time could read one list as it is being written.
    ctest --test-dir "build/$flavour" -N >/dev/null
    "${run_tests[@]}" -j $((jobs * 3)) -L "$waiting" >"$waiting_log" 2>&1 &
    waiting_pid=$!
    "${run_tests[@]}" -j "$jobs" -LE "$waiting" || status=1
    wait "$waiting_pid" || status=1
    waiting_pid=
    echo "=== $flavour tests that mostly wait (run beside the others)"
    cat "$waiting_log"
  fi
  echo "=== $flavour tests took $((SECONDS - start)) s"
done
echo "=== i386-debug build (the main job's programs at -O0)"
start=$SECONDS
bash tools/build.sh --main i386-debug || status=1
echo "=== i386-debug build took $((SECONDS - start)) s"
exit $status
