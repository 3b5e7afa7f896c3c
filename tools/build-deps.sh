#!/usr/bin/env bash
# Cross-builds OpenSSL, libcurl and libqrencode from Debian's source packages for
# i686 and x86_64 mingw-w64, as static libraries, into a cache outside the checkout.
# The cache folder is keyed by the source versions, the compiler version and this
# script's own content, so a warm run finds everything and returns at once.
#
# Prints nothing but progress; the prefix of an architecture is
#   "$(tools/build-deps.sh --prefix ARCH)"
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
CACHE_ROOT="${ORBEL_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orbel-deps}"
ARCHES=(x86_64 i686)
JOBS="$(nproc 2>/dev/null || echo 2)"

src_version() {
  # The version apt would fetch for a source package (the newest candidate).
  apt-get source --print-uris "$1" 2>/dev/null | awk -v p="$1" '$2 ~ "^"p"_.*\\.dsc$" { sub("^"p"_", "", $2); sub("\\.dsc$", "", $2); print $2 }' | head -n1
}

cache_key() {
  local v_ssl v_curl v_qr cc self
  v_ssl="$(src_version openssl)"; v_curl="$(src_version curl)"; v_qr="$(src_version qrencode)"
  if [ -z "$v_ssl" ] || [ -z "$v_curl" ] || [ -z "$v_qr" ]; then
    echo "build-deps: cannot find the source versions (is there a deb-src entry? run tools/install-packages.sh)" >&2
    exit 1
  fi
  cc="$(x86_64-w64-mingw32-gcc -dumpfullversion 2>/dev/null)-$(i686-w64-mingw32-gcc -dumpfullversion 2>/dev/null)"
  self="$(sha256sum "$HERE/build-deps.sh" | cut -c1-12)"
  echo "openssl-${v_ssl}_curl-${v_curl}_qrencode-${v_qr}_gcc-${cc}_${self}" | tr ':~+' '___'
}

KEY="$(cache_key)"
PREFIX_ROOT="$CACHE_ROOT/$KEY"

if [ "${1:-}" = "--prefix" ]; then
  echo "$PREFIX_ROOT/${2:?arch}"
  exit 0
fi

if [ -f "$PREFIX_ROOT/.complete" ]; then
  echo "build-deps: cache is warm ($PREFIX_ROOT)"
  exit 0
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/orbel-deps.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
echo "build-deps: building into $PREFIX_ROOT"

fetch_sources() {
  cd "$WORK"
  for p in openssl curl qrencode; do
    # qrencode's Debian tarball is missing on the mirrors; its .orig tarball is enough.
    apt-get source --download-only "$p" >"$WORK/fetch-$p.log" 2>&1 || true
  done
  ls "$WORK"/*.orig.tar.* >/dev/null
}

# Unpacks a source package with Debian's patches when its .dsc is whole, else the bare .orig tarball.
unpack() {
  local p="$1" dest="$2" dsc orig
  dsc="$(ls "$WORK"/"${p}"_*.dsc 2>/dev/null | head -n1 || true)"
  rm -rf "$dest"
  if [ -n "$dsc" ] && dpkg-source --no-check -x "$dsc" "$dest" >"$WORK/unpack-$p.log" 2>&1; then
    return 0
  fi
  orig="$(ls "$WORK"/"${p}"_*.orig.tar.* | head -n1)"
  mkdir -p "$dest"
  tar -xf "$orig" -C "$dest" --strip-components=1
}

# The folders OpenSSL compiles in must not be the build machine's: on Windows such a path is
# drive-relative, at a place any local user can create. They point at a folder only an
# administrator can write, and nothing is ever loaded from them: no configuration is read
# automatically, and there is no loading of modules or engines from disk.
OPENSSL_RUNTIME_DIR="C:/Program Files/Arvo/Orbel/ssl"

build_openssl() {
  local arch="$1" prefix="$2" target
  case "$arch" in x86_64) target=mingw64 ;; i686) target=mingw ;; esac
  unpack openssl "$WORK/openssl-$arch"
  ( cd "$WORK/openssl-$arch"
    ./Configure "$target" --cross-compile-prefix="$arch-w64-mingw32-" --prefix="$prefix" --libdir=lib \
        no-shared no-tests no-module no-dso no-autoload-config >/dev/null
    make -j"$JOBS" build_libs OPENSSLDIR="$OPENSSL_RUNTIME_DIR" \
        ENGINESDIR="$OPENSSL_RUNTIME_DIR/engines" MODULESDIR="$OPENSSL_RUNTIME_DIR/modules" >/dev/null
    make install_dev >/dev/null )
}

build_curl() {
  local arch="$1" prefix="$2"
  unpack curl "$WORK/curl-$arch"
  ( cd "$WORK/curl-$arch"
    [ -x configure ] || autoreconf -fi >/dev/null
    PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" ./configure --host="$arch-w64-mingw32" --prefix="$prefix" \
        --disable-shared --enable-static --with-openssl="$prefix" --disable-pthreads \
        --disable-openssl-auto-load-config --without-ca-bundle --without-ca-path --without-ca-fallback \
        --enable-http --enable-smtp --disable-ftp --disable-file --disable-ldap --disable-ldaps \
        --disable-rtsp --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap \
        --disable-gopher --disable-mqtt --disable-smb --disable-manual --disable-docs \
        --without-zlib --without-brotli --without-zstd --without-libidn2 --without-nghttp2 \
        --without-librtmp --without-libssh2 --without-libpsl --without-libgsasl \
        LIBS="-lcrypt32 -lws2_32 -lbcrypt" >/dev/null
    make -j"$JOBS" -C lib >/dev/null
    make -C lib install >/dev/null
    make -C include install >/dev/null )
}

build_qrencode() {
  local arch="$1" prefix="$2"
  unpack qrencode "$WORK/qrencode-$arch"
  ( cd "$WORK/qrencode-$arch"
    [ -x configure ] || ./autogen.sh >/dev/null
    ./configure --host="$arch-w64-mingw32" --prefix="$prefix" --disable-shared --enable-static \
        --without-tools --without-png --disable-thread-safety >/dev/null
    make -j"$JOBS" >/dev/null
    make install >/dev/null )
}

fetch_sources
mkdir -p "$PREFIX_ROOT"
for arch in "${ARCHES[@]}"; do
  prefix="$PREFIX_ROOT/$arch"
  for lib in openssl curl qrencode; do
    if [ -f "$prefix/.$lib" ]; then continue; fi
    start=$SECONDS
    "build_$lib" "$arch" "$prefix"
    touch "$prefix/.$lib"
    echo "build-deps: $lib for $arch in $((SECONDS - start)) s"
  done
done
touch "$PREFIX_ROOT/.complete"
echo "build-deps: done"
