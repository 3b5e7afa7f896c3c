#!/usr/bin/env bash
# Configures and builds one architecture into build/ARCH:  tools/build.sh x86_64|i686
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ARCH="${1:?x86_64 or i686}"
BUILD="${ORBEL_BUILD_ROOT:-$ROOT/build}/$ARCH"
PREFIX="$("$ROOT/tools/build-deps.sh" --prefix "$ARCH")"
# ccache, when the machine has it, lets several checkouts of the tree share compiled objects.
LAUNCHER=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}" CCACHE_NOHASHDIR=1
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release "${LAUNCHER[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-$ARCH.cmake" -DORBEL_DEPS_PREFIX="$PREFIX" >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
