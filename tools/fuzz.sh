#!/usr/bin/env bash
# Fuzzing of the portable parsers: builds the native libFuzzer targets of tests/fuzz (clang,
# AddressSanitizer, UndefinedBehaviorSanitizer) into build/fuzz and runs each one from its seed
# corpus in tests/fuzz/corpus/<target>.
#
#   tools/fuzz.sh                 each target for a few seconds (the test command's short run)
#   tools/fuzz.sh --long N        each target for at least N executions (long runs)
#   tools/fuzz.sh [...] TARGET..  only the targets named (e.g. TPlatStringJSONFuzz)
#   tools/fuzz.sh --no-build ...  runs the targets as they were last built
#   tools/fuzz.sh --jobs J ...    one run of each target spread over J processes (libFuzzer's
#                                 fork mode; the executions are counted over all of them)
#
# Prints a table (executions, executions per second, corpus size, findings) and exits non-zero
# when any target found something: the input is kept in build/fuzz/findings/<target>/.
# Inputs that reach new code are kept in build/fuzz/corpus/<target> and reused by later runs.
# FUZZ_SECONDS sets the short run's time per target (10); FUZZ_MAX_SECONDS caps the time of each
# target of a long run as well (the table then shows how many executions it reached).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${ORBEL_BUILD_ROOT:-$ROOT/build}/fuzz"
SECONDS_EACH="${FUZZ_SECONDS:-10}"
RUNS=""
BUILD_FIRST=1
JOBS=""
TARGETS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --long) RUNS="${2:?--long needs a number of executions}"; shift 2 ;;
    --no-build) BUILD_FIRST=0; shift ;;
    --jobs) JOBS="${2:?--jobs needs a number of processes}"; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) TARGETS+=("$1"); shift ;;
  esac
done

CXX="${FUZZ_CXX:-clang++-14}"
if [ $BUILD_FIRST = 1 ]; then
  if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT/tests/fuzz" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER="$CXX" >/dev/null
  fi
  cmake --build "$BUILD"
fi

if [ ${#TARGETS[@]} -eq 0 ]; then
  for src in "$ROOT"/tests/fuzz/*/*Fuzz.cpp; do
    TARGETS+=("$(basename "$src" .cpp)")
  done
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
command -v llvm-symbolizer-14 >/dev/null && export ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer-14)"

status=0
rows=()
for target in "${TARGETS[@]}"; do
  exe="$BUILD/$target"
  [ -x "$exe" ] || { echo "no such target: $target" >&2; exit 2; }
  seeds="$ROOT/tests/fuzz/corpus/$target"
  work="$BUILD/corpus/$target"
  findings="$BUILD/findings/$target"
  log="$BUILD/logs/$target${RUNS:+.long}.log"
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  if [ -n "$RUNS" ]; then
    limit=(-runs="$RUNS")
    [ -z "${FUZZ_MAX_SECONDS:-}" ] || limit+=(-max_total_time="$FUZZ_MAX_SECONDS")
  else
    limit=(-max_total_time="$SECONDS_EACH")
  fi
  # Fork mode would otherwise carry on past time-outs and memory exhaustion instead of reporting them.
  [ -z "$JOBS" ] || limit+=(-fork="$JOBS" -ignore_timeouts=0 -ignore_ooms=0)
  echo "== $target"
  set +e
  "$exe" "${limit[@]}" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "$seeds" >"$log" 2>&1
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if [ -n "$JOBS" ]; then
    # Fork mode prints its totals as '#N: ... exec/s S ... time: Ts ...' lines. S is the rate of
    # the last job only, so the average is worked out from N and T.
    last=$( (grep -E '^#[0-9]+: ' "$log" || true) | tail -1)
    execs=$(sed -n 's/^#\([0-9]*\): .*/\1/p' <<<"$last")
    secs=$(sed -n 's/.* time: \([0-9]*\)s.*/\1/p' <<<"$last")
    speed=""
    [ -z "$execs" ] || [ "${secs:-0}" -eq 0 ] || speed=$((execs / secs))
  fi
  corpus=$( (grep -Eo 'corp: [0-9]+(/[0-9]+[a-zA-Z]*)?' "$log" || true) | tail -1 | sed 's/corp: //')
  if [ $rc -ne 0 ]; then
    status=1
    found="FOUND (exit $rc): $( (grep -o 'Test unit written to .*' "$log" || true) | tail -1 | sed 's/Test unit written to //')"
    grep -E 'ERROR: |runtime error|property does not hold|SUMMARY' "$log" | head -5 || true
  else
    found="none"
  fi
  rows+=("$(printf '%-24s %12s %8s %14s  %s' "$target" "${execs:-?}" "${speed:-?}" "${corpus:-?}" "$found")")
done

echo
printf '%-24s %12s %8s %14s  %s\n' target executions exec/s corpus findings
for row in "${rows[@]}"; do echo "$row"; done
exit $status
