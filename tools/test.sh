#!/usr/bin/env bash
# The test command: sets up whatever is missing (packages, dependency cache), builds both
# architectures, checks the i686 binaries, runs every test of the x86_64 build under Wine and a
# short fuzzing run of the portable parsers.
set -euo pipefail
# The dependency cache and Wine want a home folder, also where the environment names none.
export HOME="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_ROOT="${ORBEL_BUILD_ROOT:-$ROOT/build}"
"$ROOT/tools/install-packages.sh"
"$ROOT/tools/build-deps.sh"
"$ROOT/tools/build-test-clients.sh"
"$ROOT/tools/build.sh" i686
"$ROOT/tools/build.sh" x86_64

status=0
echo "== i686: built and checked, not run (this machine cannot execute 32-bit code)"
(cd "$BUILD_ROOT/i686" && ctest --output-on-failure -L imports) || status=1

echo "== x86_64: every test under Wine"
trap '"$ROOT/tools/wine-stop.sh" "$BUILD_ROOT/x86_64/wine"' EXIT
# Creates the build's Wine prefix on the first run (about 15 s).
"$ROOT/tools/wine-run.sh" "$BUILD_ROOT/x86_64/wine" cmd /c exit
(cd "$BUILD_ROOT/x86_64" && ctest --output-on-failure -j "$(nproc)" --timeout 300) || status=1

echo "== fuzzing: a short run of each target from its seed corpus (native build)"
"$ROOT/tools/fuzz.sh" || status=1
exit $status
