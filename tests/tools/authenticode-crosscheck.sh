#!/usr/bin/env bash
# The publisher check against osslsigncode's verifier: for each signed program of the fixtures
# and each pinned certificate, our verdict (verificaAssinatura under Wine, pinned by the
# certificate's SHA-1 thumbprint) and osslsigncode's (`verify -CAfile` the pinned certificate)
# must agree on valid or not.
#
#   tests/tools/authenticode-crosscheck.sh BUILD_DIR FIXTURES_DIR verificaAssinatura.exe
#
# One difference is by design and checked as such: we only trust a pinned certificate that the
# signature itself carries (we know its thumbprint, not the certificate), where osslsigncode
# takes the one it is given as -CAfile.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(cd "$1" && pwd)"
FIXTURES="$(cd "$2" && pwd)"
TOOL="$3"
RUN="$ROOT/tools/wine-run.sh"
STATE="$BUILD/wine"

winpath() { echo "Z:$1" | tr '/' '\\'; }
thumbprint() { sed -n "s/^$1_sha1=//p" "$FIXTURES/expected.txt"; }

[ -f "$FIXTURES/expected.txt" ] || { echo "FAIL: no fixtures in $FIXTURES (the build makes them with osslsigncode)"; exit 1; }
osslsigncode --version 2>&1 | head -1

# program  pinned certificate  expected verdict (valid/invalid; "ours-only-invalid" where osslsigncode says valid)
CASES="
assinado-publicador.exe        publicador valid
assinado-publicador-sha1.exe   publicador valid
checksum-alterado.exe          publicador valid
assinado-emitido.exe           ac         valid
assinado-estranho.exe          estranho   valid
assinado-estranho.exe          publicador invalid
assinado-publicador.exe        estranho   invalid
assinado-emitido.exe           publicador invalid
assinado-estranho-com-ac.exe   ac         invalid
assinado-emitido-sem-ac.exe    ac         ours-only-invalid
assinado-expirado.exe          ac         invalid
assinado-servidor.exe          ac         invalid
assinatura-alterada.exe        publicador invalid
secao-alterada.exe             publicador invalid
sem-assinatura.exe             publicador invalid
bytes-depois.exe               publicador invalid
truncado.exe                   publicador invalid
"

failed=0
count=0
while read -r program pinned expected; do
  [ -n "$program" ] || continue
  count=$((count + 1))
  ours=invalid
  said="$("$RUN" "$STATE" "$TOOL" "$(winpath "$FIXTURES/$program")" "$(thumbprint "$pinned")" 2>&1 | tr -d '\r')" &&
    ours=valid
  theirs=invalid
  osslsigncode verify -in "$FIXTURES/$program" -CAfile "$FIXTURES/$pinned.pem" >/dev/null 2>&1 && theirs=valid
  case "$expected" in
    ours-only-invalid) ok=$([ "$ours" = invalid ] && [ "$theirs" = valid ] && echo 1 || echo 0) ;;
    *) ok=$([ "$ours" = "$expected" ] && [ "$theirs" = "$expected" ] && echo 1 || echo 0) ;;
  esac
  printf '%-30s pin=%-11s ours=%-8s osslsigncode=%-8s %s  [%s]\n' "$program" "$pinned" "$ours" "$theirs" \
    "$([ "$ok" = 1 ] && echo ok || echo DISAGREE)" "$said"
  [ "$ok" = 1 ] || failed=$((failed + 1))
done <<<"$CASES"

echo "$((count - failed)) passed, $failed failed"
[ "$failed" = 0 ]
