#!/usr/bin/env bash
# The build-path check on small made-up binaries: each planted path fails it, narrow or UTF-16,
# and the texts a clean build does carry pass.
#   tests/tools/check-build-paths-test.sh CHECK_SCRIPT
set -euo pipefail
CHECK="${1:?tools/check-build-paths.sh}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

PREFIX="/home/builder/deps-cache/KEY/x86_64"  # given to the check, as the build passes its own
SOURCE="/srv/checkout/orbel"

# A binary of zero bytes around the given texts; "wide:" before a text writes it as UTF-16LE.
binary() {
  local file="$1" text; shift
  mkdir -p "$(dirname "$file")"
  { printf 'MZ'; head -c 512 /dev/zero
    for text in "$@"; do
      if [[ "$text" == wide:* ]]; then printf '%s' "${text#wide:}" | iconv -f UTF-8 -t UTF-16LE; else printf '%s' "$text"; fi
      head -c 64 /dev/zero
    done; } >"$file"
}

CLEAN=("Orbel Desktop" "C:/Program Files/Arvo/Orbel/ssl" "wide:C:/Program Files/Arvo/Orbel/ssl/modules"
       "https://mirex.orbelnet.example/Service/Microservice" "text/html" "SOFTWARE\\Arvo\\Orbel")

failures=0
# case name | expected exit | text planted in NRKeyDesktop.exe ("" for none)
while IFS='|' read -r name expected planted; do
  dir="$WORK/$name"
  binary "$dir/NRKeyDesktop/NRKeyDesktop.exe" "${CLEAN[@]}" ${planted:+"$planted"}
  set +e
  out="$("$CHECK" "$dir" "$PREFIX" "$SOURCE" 2>&1)"; code=$?
  set -e
  if [ "$code" != "$expected" ]; then
    echo "FAIL: $name: exit $code, expected $expected"; sed 's/^/    /' <<<"$out"; failures=1
  elif [ "$expected" != 0 ] && ! grep -q "FAIL: NRKeyDesktop/NRKeyDesktop.exe" <<<"$out"; then
    echo "FAIL: $name: the report does not name the binary"; sed 's/^/    /' <<<"$out"; failures=1
  else
    echo "ok: $name"
  fi
done <<'EOF'
clean|0|
dependency prefix|1|/home/builder/deps-cache/KEY/x86_64/ssl
dependency prefix, UTF-16|1|wide:/home/builder/deps-cache/KEY/x86_64/lib/engines-3
dependency cache|1|/root/.cache/orbel-deps/openssl-3.0_curl-7.88/i686/ssl
source tree|1|../../../../srv/checkout/orbel/appComum/conex/TLibCurl.cpp
OpenSSL folder /etc/ssl|1|/etc/ssl/openssl.cnf
OpenSSL folder /usr/local/ssl|1|/usr/local/ssl
OpenSSL modules|1|/usr/lib/x86_64-linux-gnu/ossl-modules
curl CA bundle|1|/etc/pki/tls/certs/ca-bundle.crt
curl CA path|1|wide:/etc/ssl/certs
EOF

# A test program may name the source tree (its fixtures): it is not shipped, not checked.
dir="$WORK/test program"
binary "$dir/NRKeyDesktop/NRKeyDesktop.exe" "${CLEAN[@]}"
binary "$dir/tests/orbel_tests.exe" "$SOURCE/tests/fixtures"
if "$CHECK" "$dir" "$PREFIX" "$SOURCE" >/dev/null; then echo "ok: test program"; else echo "FAIL: test program"; failures=1; fi

# No binary at all is an error, not a pass.
mkdir -p "$WORK/empty"
if "$CHECK" "$WORK/empty" >/dev/null; then echo "FAIL: empty build passed"; failures=1; else echo "ok: empty build"; fi
exit $failures
