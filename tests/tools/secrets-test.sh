#!/usr/bin/env bash
# With every log level on, runs what a user's computer runs — a certificate installed and a
# file signed through advapi32 (the main job's way), a signature the service refuses, the
# desktop loaders with the report password stored — then looks for the run's secrets (tokens,
# device codes, machine digests, the mail password, taken from the service that served it) in
# every log file written and in the Wine registry files. Any found fails the test; so does a
# run that left nothing to look for, or a look that misses a copy planted on purpose.
#
#   tests/tools/secrets-test.sh BUILD_DIR      (the x86_64 build folder)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(cd "$1" && pwd)"
STATE="$BUILD/wine"
PREFIX="$STATE/prefix"
SERVICE="$BUILD/servicoRef-segredos"
WORK="$BUILD/segredos"
RUN="$ROOT/tools/wine-run.sh"
LOGS="C:\\OrbelSegredos"
LOG_DIR="$PREFIX/drive_c/OrbelSegredos"
ADMIN=(python3 "$ROOT/servicoRef/admin.py" --state "$SERVICE")
PASSWORD="Senha-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"

winpath() { echo "Z:$1" | tr '/' '\\'; }
reg32() { "$RUN" "$STATE" reg add "$1" /v "$2" /t "$3" /d "$4" /f /reg:32 >/dev/null; }
cleanup() {
  "$RUN" "$STATE" reg delete 'HKLM\SOFTWARE\Arvo\Orbel\Log' /f /reg:32 >/dev/null 2>&1 || true
  "$ROOT/tools/service.sh" stop "$SERVICE" >/dev/null 2>&1 || true
}
trap cleanup EXIT

# A service of its own, from an empty state: everything it gave out belongs to this run.
"$ROOT/tools/service.sh" stop "$SERVICE" >/dev/null 2>&1 || true
rm -rf "$SERVICE" "$WORK"
mkdir -p "$WORK"
"$ROOT/tools/service.sh" start "$SERVICE" --demo --auto-approve >/dev/null
PORT="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$SERVICE/state.json")"
CA="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["ca_file"])' "$SERVICE/state.json")"

# Every log level on, into a folder of this run.
"$RUN" "$STATE" cmd /c exit >/dev/null
rm -rf "$LOG_DIR"
mkdir -p "$LOG_DIR"
reg32 'HKLM\SOFTWARE\Arvo\Orbel\Conex' CNX_ConnectTo REG_SZ "::127.0.0.1:$PORT"
reg32 'HKLM\SOFTWARE\Arvo\Orbel\Conex' CNX_CAFile REG_SZ "$(winpath "$CA")"
reg32 'HKLM\SOFTWARE\Arvo\Orbel\Log' LOG_Enabled REG_DWORD 1
reg32 'HKLM\SOFTWARE\Arvo\Orbel\Log' LOG_Level REG_DWORD 0xffffffff
reg32 'HKLM\SOFTWARE\Arvo\Orbel\Log' LOG_FilePath REG_SZ "$LOGS"

echo "== signing through advapi32, as the main job does"
"${ADMIN[@]}" certificate demo --cn "Maria Segredos" >"$WORK/certificado.json"
python3 -c 'import json,sys; open(sys.argv[2],"w").write(json.load(open(sys.argv[1]))["pem"])' \
  "$WORK/certificado.json" "$WORK/certificado.pem"
SERIAL="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["serial"])' "$WORK/certificado.json")"
source "$ROOT/tools/csp-register.bash"
csp_register "$STATE" "$BUILD/NRKeyCSP/NRKeyCSP.dll"
"$RUN" "$STATE" "$BUILD/ferramentas/instalaCertificado/instalaCertificado.exe" "$(winpath "$WORK/certificado.pem")" >/dev/null
"$RUN" "$STATE" "$BUILD/ferramentas/assinaCSP/assinaCSP.exe" --serial "$SERIAL" \
  "$(winpath "$ROOT/README.md")" "$(winpath "$WORK/assinatura.bin")" >/dev/null
openssl x509 -in "$WORK/certificado.pem" -pubkey -noout >"$WORK/chave-publica.pem"
openssl dgst -sha256 -verify "$WORK/chave-publica.pem" -signature "$WORK/assinatura.bin" "$ROOT/README.md"

echo "== a signature the service refuses (with the token kept from the first one)"
"${ADMIN[@]}" fault signature status --times 1 >/dev/null
if "$RUN" "$STATE" "$BUILD/ferramentas/assinaCSP/assinaCSP.exe" --serial "$SERIAL" \
  "$(winpath "$ROOT/README.md")" "$(winpath "$WORK/recusada.bin")" >/dev/null 2>&1; then
  echo "the refused signature was reported as a success" >&2
  exit 1
fi

echo "== the desktop loaders, the report password stored"
ORBEL_SECRETS_PASSWORD="$PASSWORD" WINEDEBUG=-all "$RUN" "$STATE" "$BUILD/tests/orbel_tests.exe" \
  --gtest_filter='TNuvraSecretsRun.*' --gtest_also_run_disabled_tests >"$WORK/carregadores.txt" 2>&1 ||
  { cat "$WORK/carregadores.txt"; exit 1; }
grep -q '\[  PASSED  \] 1 test' "$WORK/carregadores.txt" || { cat "$WORK/carregadores.txt"; exit 1; }

# The Wine server writes the registry files when it ends.
"$ROOT/tools/wine-stop.sh" "$STATE" >/dev/null 2>&1 || true

echo "== looking for the run's secrets"
ls -l "$LOG_DIR"
python3 "$ROOT/tests/tools/segredos.py" --state "$SERVICE" --password "$PASSWORD" --registry "$PREFIX" \
  --log "$LOG_DIR" --self-check
