#!/usr/bin/env bash
# Builds the Windows programs the tests use as clients written by others, for one or more
# architectures (x86_64 when none is named):
#   tools/build-test-clients.sh [ARCH...]
#   tools/build-test-clients.sh --prefix ARCH     (where they are; prints the folder)
# Today that is OpenSSL's command-line program, openssl.exe, whose CryptoAPI engine ("capi",
# built into the library) signs with keys found through a certificate of the user's stores.
# It is never shipped nor linked into the products.
#
# Only the program is compiled: OpenSSL's source is configured as tools/build-deps.sh
# configures it, and the program is linked against the libraries already in the dependency
# cache. It goes into a folder inside that architecture's dependency prefix, keyed by this
# script's content: new dependencies or a change here build it again, nothing else does.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
JOBS="$(nproc 2>/dev/null || echo 2)"
SELF="$(sha256sum "$HERE/build-test-clients.sh" | cut -c1-12)"

clients_prefix() { echo "$("$HERE/build-deps.sh" --prefix "$1")/test-clients-$SELF"; }

if [ "${1:-}" = "--prefix" ]; then
  clients_prefix "${2:?arch}"
  exit 0
fi

ARCHES=("$@")
[ ${#ARCHES[@]} -gt 0 ] || ARCHES=(x86_64)
"$HERE/build-deps.sh"

WORK=""
trap '[ -z "$WORK" ] || rm -rf "$WORK"' EXIT

build_openssl_exe() {
  local arch="$1" deps="$2" dest="$3" target
  case "$arch" in x86_64) target=mingw64 ;; i686) target=mingw ;; *) echo "unknown arch $arch" >&2; exit 2 ;; esac
  if [ -z "$WORK" ]; then
    WORK="$(mktemp -d "${TMPDIR:-/tmp}/orbel-clients.XXXXXX")"
    (cd "$WORK" && apt-get source --download-only openssl >"$WORK/fetch.log" 2>&1 || true)
  fi
  local src="$WORK/openssl-$arch"
  mkdir -p "$src"
  tar -xf "$(ls "$WORK"/openssl_*.orig.tar.* | grep -v '\.asc$' | head -n1)" -C "$src" --strip-components=1
  ( cd "$src"
    # The same configuration as the cached libraries, whose objects the program links.
    ./Configure "$target" --cross-compile-prefix="$arch-w64-mingw32-" --prefix="$dest" --libdir=lib \
        no-shared no-tests no-module no-dso no-autoload-config >/dev/null
    make -j"$JOBS" build_generated >"$WORK/make-$arch.log" 2>&1 || { tail -n 30 "$WORK/make-$arch.log"; exit 1; }
    cp "$deps/lib/libcrypto.a" "$deps/lib/libssl.a" .
    # -o: the libraries are taken as they are, never rebuilt from this tree.
    make -j"$JOBS" -o libcrypto.a -o libssl.a apps/openssl.exe >>"$WORK/make-$arch.log" 2>&1 ||
      { tail -n 30 "$WORK/make-$arch.log"; exit 1; }
    mkdir -p "$dest/bin"
    cp apps/openssl.exe "$dest/bin/openssl.exe" )
}

for arch in "${ARCHES[@]}"; do
  dest="$(clients_prefix "$arch")"
  [ -f "$dest/.complete" ] && continue
  start=$SECONDS
  rm -rf "$dest"
  build_openssl_exe "$arch" "$("$HERE/build-deps.sh" --prefix "$arch")" "$dest"
  touch "$dest/.complete"
  echo "build-test-clients: openssl.exe for $arch in $((SECONDS - start)) s"
done
