#!/usr/bin/env bash
# The main job: sets up and builds both architectures, starts the local reference service,
# installs the product with its 64-bit installer in a Wine prefix of the job's own, and signs a
# file end to end under Wine the way any application signs: the service holds a certificate of
# the user; the certificate is installed into the user's "MY" store bound to the CryptoAPI
# provider the installer registered; an ordinary CryptoAPI program
# (assinaCSP) signs the file's SHA-256 digest through advapi32, which calls the provider, which
# has the user approve (the waiting dialog) and the service apply the private key; the
# signature is then verified with the openssl command against the certificate.
#
#   tools/main-job.sh [FILE]              (FILE to sign; README.md by default)
#
# The approval is given by the service itself in this run. With ORBEL_APPROVAL=panel a
# person approves on the service's page instead, playing the phone (its address is shown).
set -euo pipefail
# The dependency cache and Wine want a home folder, also where the environment names none.
export HOME="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_ROOT="${ORBEL_BUILD_ROOT:-$ROOT/build}"
INPUT="$(realpath "${1:-$ROOT/README.md}")"
"$ROOT/tools/install-packages.sh"
"$ROOT/tools/build-deps.sh"
"$ROOT/tools/build.sh" i686
"$ROOT/tools/build.sh" x86_64

BUILD="$BUILD_ROOT/x86_64"
# A prefix of its own: the installation registers the updater to start with Windows, which the
# tests' prefix must not get.
STATE="$BUILD/main-job/wine"
SERVICE="$BUILD/servicoRef-main"
WORK="$BUILD/main-job"
RUN="$ROOT/tools/wine-run.sh"
mkdir -p "$WORK"
trap '"$ROOT/tools/service.sh" stop "$SERVICE"; "$ROOT/tools/wine-stop.sh" "$STATE"' EXIT

winpath() { echo "Z:$1" | tr '/' '\\'; }

echo "== reference service"
if [ "${ORBEL_APPROVAL:-auto}" = panel ]; then
  "$ROOT/tools/service.sh" start "$SERVICE" --demo
  export ORBEL_WINE_TIMEOUT=900
else
  "$ROOT/tools/service.sh" start "$SERVICE" --demo --auto-approve
fi
PORT="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$SERVICE/state.json")"
CA="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["ca_file"])' "$SERVICE/state.json")"
if [ "${ORBEL_APPROVAL:-auto}" = panel ]; then
  echo "Approve the request on: $(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["panel_url"])' "$SERVICE/state.json")"
fi

# The client reaches the local service with the edition's URLs and trusts its CA.
"$RUN" "$STATE" reg add 'HKLM\SOFTWARE\Arvo\Orbel\Conex' /v CNX_ConnectTo /t REG_SZ /d "::127.0.0.1:$PORT" /f /reg:32 >/dev/null
"$RUN" "$STATE" reg add 'HKLM\SOFTWARE\Arvo\Orbel\Conex' /v CNX_CAFile /t REG_SZ /d "$(winpath "$CA")" /f /reg:32 >/dev/null
"$RUN" "$STATE" cmd /c "mkdir C:\\OrbelLogs" >/dev/null 2>&1 || true
"$RUN" "$STATE" reg add 'HKLM\SOFTWARE\Arvo\Orbel\Log' /v LOG_Enabled /t REG_DWORD /d 1 /f /reg:32 >/dev/null
"$RUN" "$STATE" reg add 'HKLM\SOFTWARE\Arvo\Orbel\Log' /v LOG_FilePath /t REG_SZ /d 'C:\OrbelLogs' /f /reg:32 >/dev/null

echo "== a certificate of the user (account demo)"
python3 "$ROOT/servicoRef/admin.py" --state "$SERVICE" certificate demo --cn "Maria Demo" >"$WORK/certificado.json"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); open(sys.argv[2],"w").write(d["pem"]); print("serial", d["serial"])' \
  "$WORK/certificado.json" "$WORK/certificado.pem"

echo "== Orbel installed with its installer, as an administrator installs it (/SILENT)"
# The 64-bit installer of this build (programs, both providers in System32 and SysWOW64, their
# registration by the desktop program, the updater), the newest if there are several versions.
INSTALLER="$(ls -t "$BUILD"/Orbel-Mirex-*-x64.exe 2>/dev/null | head -n 1)"
[ -n "$INSTALLER" ] || { echo "no installer in $BUILD (is makensis installed?)" >&2; exit 1; }
echo "$(basename "$INSTALLER")"
"$RUN" "$STATE" "$INSTALLER" /SILENT || { echo "the installer ended with $?" >&2; exit 1; }

echo "== the certificate installed into the user's MY store, bound to the provider"
"$RUN" "$STATE" "$BUILD/ferramentas/instalaCertificado/instalaCertificado.exe" "$(winpath "$WORK/certificado.pem")" \
  | iconv -f CP1252 -t UTF-8
SERIAL="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["serial"])' "$WORK/certificado.json")"

echo "== signing $INPUT under Wine through the CryptoAPI"
rm -f "$WORK/assinatura.bin"
"$RUN" "$STATE" "$BUILD/ferramentas/assinaCSP/assinaCSP.exe" --serial "$SERIAL" \
  "$(winpath "$INPUT")" "$(winpath "$WORK/assinatura.bin")" | iconv -f CP1252 -t UTF-8

echo "== checking the signature with openssl"
openssl x509 -in "$WORK/certificado.pem" -pubkey -noout >"$WORK/chave-publica.pem"
if openssl dgst -sha256 -verify "$WORK/chave-publica.pem" -signature "$WORK/assinatura.bin" "$INPUT"; then
  echo "The signature of $INPUT verifies with the certificate's public key."
else
  echo "The signature does NOT verify." >&2
  exit 1
fi
