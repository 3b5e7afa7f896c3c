# Shared by the benchmark scripts of this folder (sourced, not run: tools/bench.sh runs *.sh).
# The x86_64 build, a Wine prefix of the benchmarks' own (so that what they put into the user's
# stores never meets the tests), and the programs run at low priority.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export HOME="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
BUILD="${ORBEL_BUILD_ROOT:-$ROOT/build}/x86_64"
BENCH_STATE="$BUILD/wine-bench"
BUILD_LOCK="${ORBEL_BUILD_LOCK:-/tmp/orbel-build.lock}"

# Builds the named targets of the x86_64 build (configuring it first when needed), holding the
# build lock that the machine's builds share. ORBEL_BENCH_BUILT=1 takes the build as it is.
bench_build() {
  if [ "${ORBEL_BENCH_BUILT:-0}" = 1 ]; then
    return 0
  elif [ -f "$BUILD/build.ninja" ]; then
    flock "$BUILD_LOCK" cmake --build "$BUILD" --target "$@" >/dev/null
  else
    flock "$BUILD_LOCK" "$ROOT/tools/build.sh" x86_64 >/dev/null
  fi
}

# A Windows program of the build under Wine, at low priority.
bench_run() {
  nice -n 10 "$ROOT/tools/wine-run.sh" "$BENCH_STATE" "$@"
}

winpath() { echo "Z:$1" | tr '/' '\\'; }
