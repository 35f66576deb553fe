#!/usr/bin/env bash
# The whole test suite: tools/test-all.sh [FLAVOUR...], with no name all five flavours in
# this order: a normal build and an AddressSanitizer + UndefinedBehaviorSanitizer build,
# each running every test, then a ThreadSanitizer build running the tests that start
# threads (label "threads"), then the i386 build (the appliance's 32-bit x86) running
# every test, and last the main job's programs built unoptimised for i386 (i386-debug:
# they must link as the optimised ones do; nothing runs them). A name builds and tests
# that flavour alone, exactly as the whole run does. The normal and i386 builds build the
# benchmarks of bench/ too, so that they keep building; nothing here runs them. Any
# failure or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
all=(normal sanitize tsan i386 i386-debug)
flavours=("$@")
[ $# -ne 0 ] || flavours=("${all[@]}")
for f in "${flavours[@]}"; do
  if [[ " ${all[*]} " != *" $f "* ]]; then
    echo "usage: tools/test-all.sh [FLAVOUR...]; flavours: ${all[*]}" >&2
    exit 2
  fi
done
bash tools/install-deps.sh
# Real mail for the tests that read it (outside the repository; see the script).
QOR_CORPORA=$(bash tools/fetch-corpora.sh)
export QOR_CORPORA

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
jobs=$(nproc)

# A build's tests run as three ctest runs. The tests that write hundreds of megabytes or
# more (labels <program>_bigwrites) take turns, one at a time; the programs' end-to-end
# tests, which mostly wait (for a screen under tmux, a scanner's bound, a retry's pause),
# then run several at once, three to a core. One after the other, those two go beside the
# third, the tests that compute, so that a test that waits never shares the machine with
# a writer of gigabytes. Each run has a folder of its own under build/<flavour>/test-runs
# (the computing run keeps the build folder's), where ctest keeps its logs
# (Testing/Temporary/LastTest.log, LastTestsFailed.log) and the run's output (output.log),
# which follows the computing run's.
waiting='^(console_tests|queuescan_tests)$'
# Every test that failed, with the end of what it printed, is gathered here and printed
# again after the last flavour, so that the end of a long run names what failed.
failures=build/failures.txt
mkdir -p build
: >"$failures"
bigwrites='_bigwrites$'
chain_pid=
trap 'if [ -n "$chain_pid" ]; then kill -- "-$chain_pid" 2>/dev/null || true; fi' EXIT

# The tests that failed in ctest output $2 of flavour $1: each one's result line and the
# last 40 lines it printed (ctest prints a test's output after its result line).
note_failures() {
  awk -v flavour="$1" '
    function flush() { if (name != "") { printf "--- %s: %s\n", flavour, name; for (i = n > 40 ? n - 39 : 1; i <= n; i++) print kept[i] } name = ""; n = 0 }
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { flush(); if ($0 !~ /(Passed|\*\*\*Skipped) +[0-9.]+ sec$/) name = $0; next }
    /^[0-9]+% tests passed/ { flush(); next }
    name != "" { kept[++n] = $0 }
    END { flush() }' "$2" >>"$failures"
}

# A folder from which ctest runs the tests of build $1 and keeps its own logs.
run_folder() {
  local folder=$1/test-runs/$2
  rm -rf "$folder"
  mkdir -p "$folder"
  printf 'subdirs("%s")\n' "$PWD/$1" >"$folder/CTestTestfile.cmake"
  echo "$folder"
}

# ctest over folder $1 with a name for its time and the rest as ctest's arguments; its
# output goes to $1/output.log, its exit status to $1/status.
timed_ctest() {
  local folder=$1 name=$2 start=$SECONDS status=0
  shift 2
  ctest --test-dir "$folder" --output-on-failure --timeout 600 "$@" >"$folder/output.log" 2>&1 || status=$?
  echo "$status" >"$folder/status"
  echo "=== $name took $((SECONDS - start)) s" >>"$folder/output.log"
}

test_build() {
  local flavour=$1 dir=build/$1
  if [ "$flavour" = tsan ]; then
    local status=0
    ctest --test-dir "$dir" --output-on-failure --timeout 600 -j "$jobs" -L threads --no-tests=ignore \
      | tee "$dir/threads-output.log" || status=1
    note_failures "$flavour" "$dir/threads-output.log"
    return $status
  fi
  # The test programs are listed once, first: runs that each listed a program anew at
  # the same time could read one list as it is being written.
  ctest --test-dir "$dir" -N >/dev/null
  local big wait status=0 start=$SECONDS
  big=$(run_folder "$dir" bigwrites)
  wait=$(run_folder "$dir" waiting)
  # A session of its own, so that the whole chain can be ended at once.
  setsid -w bash -c "$(declare -f timed_ctest)
    timed_ctest '$big' 'tests that write hundreds of megabytes or more (one at a time)' \
      -j 1 -L '$bigwrites' --no-tests=ignore
    timed_ctest '$wait' 'tests that mostly wait' -j $((jobs * 3)) -L '$waiting'" &
  chain_pid=$!
  ctest --test-dir "$dir" --output-on-failure --timeout 600 -j "$jobs" -LE "$waiting|$bigwrites" \
    | tee "$dir/test-runs/compute-output.log" || status=1
  note_failures "$flavour" "$dir/test-runs/compute-output.log"
  echo "=== $flavour tests that compute took $((SECONDS - start)) s"
  wait "$chain_pid" || status=1
  chain_pid=
  for folder in "$big" "$wait"; do
    echo "=== $flavour ${folder##*/}: $folder/output.log"
    cat "$folder/output.log"
    note_failures "$flavour" "$folder/output.log"
    [ "$(cat "$folder/status" 2>/dev/null)" = 0 ] || status=1
  done
  return $status
}

status=0
for flavour in "${flavours[@]}"; do
  start=$SECONDS
  if [ "$flavour" = i386-debug ]; then
    echo "=== i386-debug build (the main job's programs at -O0)"
    bash tools/build.sh --main i386-debug || status=1
    echo "=== i386-debug build took $((SECONDS - start)) s"
    continue
  fi
  echo "=== $flavour build"
  bash tools/build.sh "$flavour"
  echo "=== $flavour build took $((SECONDS - start)) s"
  echo "=== $flavour tests"
  start=$SECONDS
  test_build "$flavour" || status=1
  echo "=== $flavour tests took $((SECONDS - start)) s"
done
if [ -s "$failures" ]; then
  echo "=== what the failed tests printed last"
  cat "$failures"
  echo "=== failed tests"
  grep '^--- ' "$failures"
fi
exit $status
