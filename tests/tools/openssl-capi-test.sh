#!/usr/bin/env bash
# The provider used by a client nobody here wrote: OpenSSL's Windows program with its CryptoAPI
# engine ("capi") finds the user's key through the certificate in the user's "MY" store, which
# names our provider and the key's container, and signs with it; Linux's own openssl checks the
# result. One case per run:
#   dgst  a file signed (openssl dgst -sign), verified with the certificate's public key
#   tls   a TLS 1.2 session to a Linux s_server that requires a client certificate chaining to
#         the service's root of users' certificates; a line goes each way
#   cms   a CMS signature of a file, verified against that root
#
#   tests/tools/openssl-capi-test.sh BUILD_DIR CASE
#
# The service is the test run's (ctest's fixture) and approves at once during the case, as for
# the provider's own tests; the Wine prefix is the build's. Every case also checks that the
# signature was made by the service for this certificate, not somewhere else. The Windows
# program is tools/build-test-clients.sh's (ORBEL_OPENSSL_EXE names another).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(cd "$1" && pwd)"
CASE="${2:?dgst, tls or cms}"
STATE="$BUILD/wine"
PREFIX="$STATE/prefix"
SERVICE="$BUILD/servicoRef"
WORK="$BUILD/openssl-capi/$CASE"
RUN="$ROOT/tools/wine-run.sh"
ADMIN=(python3 "$ROOT/servicoRef/admin.py" --state "$SERVICE")
OPENSSL_EXE="${ORBEL_OPENSSL_EXE:-$("$ROOT/tools/build-test-clients.sh" --prefix x86_64)/bin/openssl.exe}"
if [ ! -f "$OPENSSL_EXE" ]; then
  echo "$OPENSSL_EXE is missing: run tools/build-test-clients.sh" >&2
  exit 1
fi

winpath() { echo "Z:$1" | tr '/' '\\'; }
json() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$1" "$2"; }
# How many signature requests the service recorded for a certificate serial.
signatures() { "${ADMIN[@]}" requests signature | python3 -c 'import sys; print(sys.stdin.read().count(sys.argv[1]))' "$1"; }

SERVER_PID=""
FEEDER_PID=""
cleanup() {
  [ -z "$SERVER_PID" ] || kill "$SERVER_PID" 2>/dev/null || true
  [ -z "$FEEDER_PID" ] || kill "$FEEDER_PID" 2>/dev/null || true
  "${ADMIN[@]}" settings default_outcome=pending >/dev/null 2>&1 || true
}
trap cleanup EXIT

rm -rf "$WORK"
mkdir -p "$WORK"
ROOT_CA="$SERVICE/pki/raiz.pem"
INTERMEDIATE="$SERVICE/pki/intermediaria.pem"

# The client side as for the provider's tests: the service reached with the edition's
# settings, approving at once, and the provider registered as Windows reads it.
"$RUN" "$STATE" cmd /c exit >/dev/null
"$RUN" "$STATE" reg add 'HKLM\SOFTWARE\Arvo\Orbel\Conex' /v CNX_ConnectTo /t REG_SZ \
  /d "::127.0.0.1:$(json "$SERVICE/state.json" port)" /f /reg:32 >/dev/null
"$RUN" "$STATE" reg add 'HKLM\SOFTWARE\Arvo\Orbel\Conex' /v CNX_CAFile /t REG_SZ \
  /d "$(winpath "$(json "$SERVICE/state.json" ca_file)")" /f /reg:32 >/dev/null
"${ADMIN[@]}" settings polling_interval=0 default_outcome=approve >/dev/null
source "$ROOT/tools/csp-register.bash"
csp_register "$STATE" "$BUILD/NRKeyCSP/NRKeyCSP.dll"

# The user's stores exist on Windows from the start; a fresh Wine prefix makes them only when
# first opened. A new certificate with a name of this run only (one word, as command lines pass
# it on): the engine finds it by that name.
"$RUN" "$STATE" reg add 'HKCU\Software\Microsoft\SystemCertificates\My\Certificates' /f >/dev/null
CN="ClienteOpenSSL-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
"${ADMIN[@]}" certificate demo --cn "$CN" >"$WORK/certificado.json"
python3 -c 'import json,sys; open(sys.argv[2],"w").write(json.load(open(sys.argv[1]))["pem"])' \
  "$WORK/certificado.json" "$WORK/certificado.pem"
SERIAL="$(json "$WORK/certificado.json" serial)"
"$RUN" "$STATE" "$BUILD/ferramentas/instalaCertificado/instalaCertificado.exe" "$(winpath "$WORK/certificado.pem")" >/dev/null
openssl x509 -in "$WORK/certificado.pem" -pubkey -noout >"$WORK/chave-publica.pem"

# The engine set up by a configuration file, read by the Windows program only (the Linux openssl
# keeps its own).
WIN_CONF="$(winpath "$ROOT/tests/tools/openssl-capi.cnf")"
ENGINE_KEY=(-engine capi -keyform engine)
echo "Arquivo assinado pelo cliente OpenSSL: $CN" >"$WORK/dados.txt"
before="$(signatures "$SERIAL")"

# openssl.exe under Wine: its output kept, shown when it fails.
openssl_exe() {
  local out="$1"; shift
  OPENSSL_CONF="$WIN_CONF" "$RUN" "$STATE" "$OPENSSL_EXE" "$@" >"$out" 2>&1 || { cat "$out"; echo "openssl.exe $1 failed" >&2; return 1; }
}

case "$CASE" in
  dgst)
    openssl_exe "$WORK/dgst.out" dgst -sha256 "${ENGINE_KEY[@]}" -sign "$CN" \
      -out "$(winpath "$WORK/assinatura.bin")" "$(winpath "$WORK/dados.txt")"
    openssl dgst -sha256 -verify "$WORK/chave-publica.pem" -signature "$WORK/assinatura.bin" "$WORK/dados.txt"
    ;;

  cms)
    openssl_exe "$WORK/cms.out" cms -sign -binary -md sha256 "${ENGINE_KEY[@]}" -inkey "$CN" \
      -signer "$(winpath "$WORK/certificado.pem")" -certfile "$(winpath "$INTERMEDIATE")" \
      -in "$(winpath "$WORK/dados.txt")" -outform DER -out "$(winpath "$WORK/assinatura.p7s")"
    openssl cms -verify -binary -CAfile "$ROOT_CA" -purpose any -inform DER -in "$WORK/assinatura.p7s" \
      -content "$WORK/dados.txt" -out "$WORK/conteudo.txt"
    cmp "$WORK/dados.txt" "$WORK/conteudo.txt"
    ;;

  tls)
    # The server: a key and certificate of its own, the client's certificate required and
    # checked against the root of users' certificates.
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=localhost" \
      -keyout "$WORK/servidor.key" -out "$WORK/servidor.pem" 2>/dev/null
    PORT="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
    mkfifo "$WORK/servidor.in"
    openssl s_server -accept "127.0.0.1:$PORT" -naccept 1 -tls1_2 -Verify 3 -verify_return_error \
      -CAfile "$ROOT_CA" -cert "$WORK/servidor.pem" -key "$WORK/servidor.key" \
      <"$WORK/servidor.in" >"$WORK/servidor.out" 2>&1 &
    SERVER_PID=$!
    exec 7>"$WORK/servidor.in"
    for _ in $(seq 1 100); do grep -q '^ACCEPT' "$WORK/servidor.out" && break; sleep 0.1; done
    FROM_CLIENT="linha do cliente $CN"
    FROM_SERVER="linha do servidor $CN"
    printf '%s\n' "$FROM_CLIENT" >"$WORK/cliente.in"
    # Once the client's line is in, the server answers with its own and then ends the session.
    ( for _ in $(seq 1 1200); do grep -q "$FROM_CLIENT" "$WORK/servidor.out" && break; sleep 0.1; done
      printf '%s\n' "$FROM_SERVER" >&7; sleep 1; echo Q >&7 ) &
    FEEDER_PID=$!
    # The engine does PKCS #1 v1.5 only: the client offers no PSS for its own signature.
    OPENSSL_CONF="$WIN_CONF" "$RUN" "$STATE" cmd /c "$(winpath "$OPENSSL_EXE") s_client -connect 127.0.0.1:$PORT -tls1_2 \
      -CAfile $(winpath "$WORK/servidor.pem") -verify_return_error -client_sigalgs RSA+SHA256 \
      -engine capi -keyform engine -key $CN -cert $(winpath "$WORK/certificado.pem") \
      -cert_chain $(winpath "$INTERMEDIATE") -ign_eof < $(winpath "$WORK/cliente.in")" \
      >"$WORK/cliente.out" 2>&1 || true
    # A server the client never reached would wait on: it gets a few seconds, as the line feeder.
    for _ in $(seq 1 50); do kill -0 "$SERVER_PID" 2>/dev/null || break; sleep 0.1; done
    kill "$SERVER_PID" "$FEEDER_PID" 2>/dev/null || true
    wait "$SERVER_PID" "$FEEDER_PID" 2>/dev/null || true
    SERVER_PID="" FEEDER_PID=""
    exec 7>&-
    echo "-- server"; cat "$WORK/servidor.out"
    echo "-- client"; cat "$WORK/cliente.out"
    grep -q "^subject=.*CN = $CN\$" "$WORK/servidor.out"
    grep -q "^Peer signature type: RSA\$" "$WORK/servidor.out"
    # (The Windows program's lines end in CR LF.)
    grep -q "^ *Protocol *: TLSv1\\.2\\b" "$WORK/cliente.out"
    grep -q "^$FROM_CLIENT" "$WORK/servidor.out"
    grep -q "^$FROM_SERVER" "$WORK/cliente.out"
    ;;

  *) echo "unknown case $CASE" >&2; exit 2 ;;
esac

after="$(signatures "$SERIAL")"
echo "service signatures for $SERIAL: $before before, $after after"
[ "$after" -gt "$before" ]
