#!/usr/bin/env bash
# The signing the build applies to its installers (instalador/Assinatura.cmake, the same command
# the installer's rule runs after makensis), on the stand-in installer with the fixtures'
# throwaway publisher issued by their authority, given as a chain file:
# - the thumbprint the build pins in the installer is the signer's, the chain's first certificate;
# - the signed file is SHA-256 Authenticode that osslsigncode verifies up to the authority;
# - our publisher check (under Wine) accepts it pinned by that thumbprint;
# - a key that does not match the certificate fails the build step and leaves no file behind.
#
#   tests/instalador/assinatura-test.sh BUILD_DIR FIXTURES_DIR verificaAssinatura.exe
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(cd "$1" && pwd)"
FIXTURES="$(cd "$2" && pwd)"
TOOL="$3"
RUN="$ROOT/tools/wine-run.sh"
SIGN="$ROOT/instalador/Assinatura.cmake"
WORK="$BUILD/tests/assinatura-instalador"

fail() { echo "FAIL: $*" >&2; exit 1; }
winpath() { echo "Z:$1" | tr '/' '\\'; }

[ -f "$FIXTURES/expected.txt" ] || fail "no fixtures in $FIXTURES (the build makes them with osslsigncode)"
rm -rf "$WORK"
mkdir -p "$WORK"
cat "$FIXTURES/emitido.pem" "$FIXTURES/ac.pem" >"$WORK/cadeia.pem"

echo "== the publisher's thumbprint"
thumbprint="$(cmake -DOPENSSL="$(command -v openssl)" -DCERT="$WORK/cadeia.pem" -P "$SIGN" 2>&1)"
expected="$(sed -n 's/^emitido_sha1=//p' "$FIXTURES/expected.txt")"
[ "$thumbprint" = "$expected" ] || fail "thumbprint [$thumbprint], expected the signer's [$expected]"

echo "== signing"
cmake -DOSSLSIGNCODE="$(command -v osslsigncode)" -DCERT="$WORK/cadeia.pem" -DKEY="$FIXTURES/chaves/emitido.key" \
  "-DNAME=Orbel Mirex" -DIN="$FIXTURES/sem-assinatura.exe" -DOUT="$WORK/instalador.exe" -P "$SIGN"
verified="$(osslsigncode verify -in "$WORK/instalador.exe" -CAfile "$FIXTURES/ac.pem" 2>&1)" ||
  fail "osslsigncode does not verify the signed file: $verified"
grep -q "Message digest algorithm  : SHA256" <<<"$verified" || fail "not a SHA-256 signature: $verified"

echo "== our check, pinned by that thumbprint"
said="$("$RUN" "$BUILD/wine" "$TOOL" "$(winpath "$WORK/instalador.exe")" "$thumbprint" 2>&1 | tr -d '\r')" ||
  fail "our check refuses the signed file: $said"
echo "$said"

echo "== a key of another certificate"
if cmake -DOSSLSIGNCODE="$(command -v osslsigncode)" -DCERT="$WORK/cadeia.pem" -DKEY="$FIXTURES/chaves/publicador.key" \
  "-DNAME=Orbel Mirex" -DIN="$FIXTURES/sem-assinatura.exe" -DOUT="$WORK/errado.exe" -P "$SIGN" >/dev/null 2>&1; then
  fail "signing with a key of another certificate succeeded"
fi
[ ! -e "$WORK/errado.exe" ] || fail "a failed signing left $WORK/errado.exe"
echo "OK"
