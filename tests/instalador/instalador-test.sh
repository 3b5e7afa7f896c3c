#!/usr/bin/env bash
# The installer in a Wine prefix of its own, made for this run: a silent installation ends with
# 0; the files are where Windows looks for them, under the edition's names, with the version
# resource of this build; the providers are registered (by the desktop program the installer
# runs), the updater is in the Run key and the uninstaller in Add/Remove Programs; and an
# ordinary CryptoAPI program signs through the installed provider, checked with openssl.
#
#   tests/instalador/instalador-test.sh BUILD_DIR INSTALLER VERSION [--registration-fails]
#
# The service is the test run's (ctest's fixture), approving at once. With --registration-fails
# the installer's desktop program fails to register the providers: the installer must end with
# its own code for that and leave no file and no registry entry behind.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(cd "$1" && pwd)"
INSTALLER="$2"
VERSION="$3"
MODE="${4:-}"
STATE="$BUILD/instalador-teste/wine"
WORK="$BUILD/instalador-teste/work"
SERVICE="$BUILD/servicoRef"
RUN="$ROOT/tools/wine-run.sh"
ADMIN=(python3 "$ROOT/servicoRef/admin.py" --state "$SERVICE")
PROGRAMS='C:\Program Files\Arvo\Orbel'
DRIVE="$STATE/prefix/drive_c"

winpath() { echo "Z:$1" | tr '/' '\\'; }
json() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$1" "$2"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
# reg query's value of NAME under KEY in VIEW (32 or 64), empty when absent.
regvalue() {
  "$RUN" "$STATE" reg query "$1" /v "$2" "/reg:$3" 2>/dev/null | tr -d '\r' |
    awk -v n="$2" '{ if (index($0, "    " n "    ") == 1) { sub("^    " n "    [A-Z_]+    ", ""); print } }' || true
}
expect_value() { # KEY NAME VIEW EXPECTED
  local got
  got="$(regvalue "$1" "$2" "$3")"
  [ "$got" = "$4" ] || fail "$1\\$2 (view $3) is [$got], expected [$4]"
}

cleanup() {
  "$RUN" "$STATE" "$PROGRAMS\\NRKeyUpdate.exe" UNINSTALL >/dev/null 2>&1 || true
  "$ROOT/tools/wine-stop.sh" "$STATE" >/dev/null 2>&1 || true
  "${ADMIN[@]}" settings default_outcome=pending >/dev/null 2>&1 || true
}
trap cleanup EXIT

# A new prefix for every run: nothing of an earlier installation may help this one.
"$ROOT/tools/wine-stop.sh" "$STATE" >/dev/null 2>&1 || true
rm -rf "$BUILD/instalador-teste"
mkdir -p "$WORK"

echo "== silent installation"
status=0
"$RUN" "$STATE" "$INSTALLER" /SILENT || status=$?
if [ "$MODE" = --registration-fails ]; then
  [ "$status" = 4 ] || fail "the installer ended with $status, expected 4 (providers not registered)"
  left=()
  for f in "Program Files/Arvo/Orbel" windows/system32/Arvo_NRCSP_Mirex.dll windows/system32/Arvo_NRKSP_Mirex.dll \
           windows/syswow64/Arvo_NRCSP_Mirex.dll windows/syswow64/Arvo_NRKSP_Mirex.dll; do
    [ ! -e "$DRIVE/$f" ] || left+=("$f")
  done
  [ ${#left[@]} = 0 ] || fail "left behind: ${left[*]}"
  expect_value 'HKLM\SOFTWARE\Arvo\Orbel' VersionInstall 32 ""
  expect_value 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' 'Orbel Update' 64 ""
  expect_value 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Arvo Orbel' DisplayName 64 ""
  echo "failed installation undone"
  exit 0
fi
[ "$status" = 0 ] || fail "the installer ended with $status"

echo "== files and their version resources"
python3 - "$VERSION" \
  "$DRIVE/Program Files/Arvo/Orbel/NRKeyDesktop.exe" \
  "$DRIVE/Program Files/Arvo/Orbel/NRKeyUpdate.exe" \
  "$DRIVE/windows/system32/Arvo_NRCSP_Mirex.dll" \
  "$DRIVE/windows/system32/Arvo_NRKSP_Mirex.dll" \
  "$DRIVE/windows/syswow64/Arvo_NRCSP_Mirex.dll" \
  "$DRIVE/windows/syswow64/Arvo_NRKSP_Mirex.dll" <<'PY'
import os, struct, sys
version, files = sys.argv[1], sys.argv[2:]
def string_value(data, name):
    # A String entry of the version resource: wLength, wValueLength, wType, the key in UTF-16,
    # padding to 32 bits, the value in UTF-16 ending with a zero.
    key = (name + "\0").encode("utf-16-le")
    at = data.find(key)
    while at >= 0:
        start = at - 6
        if start >= 0 and start % 2 == 0:
            length, vlen, kind = struct.unpack_from("<HHH", data, start)
            if kind == 1 and vlen > 0:
                v = (at + len(key) + 3) & ~3
                return data[v:v + 2 * vlen].decode("utf-16-le").rstrip("\0")
        at = data.find(key, at + 1)
    return None
machines = {"system32": 0x8664, "syswow64": 0x14c, "Orbel": 0x8664}
bad = []
for f in files:
    if not os.path.isfile(f):
        bad.append(f"{f}: missing"); continue
    data = open(f, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3c)[0]
    machine = struct.unpack_from("<H", data, pe + 4)[0]
    want = machines[os.path.basename(os.path.dirname(f))]
    if machine != want:
        bad.append(f"{f}: machine {machine:#x}, expected {want:#x}")
    for name, expected in (("FileVersion", version), ("OriginalFilename", os.path.basename(f))):
        got = string_value(data, name)
        if got != expected:
            bad.append(f"{f}: {name} [{got}], expected [{expected}]")
for b in bad:
    print("FAIL:", b, file=sys.stderr)
sys.exit(1 if bad else 0)
PY

echo "== settings, providers, Run and Add/Remove Programs"
expect_value 'HKLM\SOFTWARE\Arvo\Orbel' VersionInstall 32 "$VERSION"
CSP_KEY='HKLM\SOFTWARE\Microsoft\Cryptography\Defaults\Provider\Arvo Base Cryptographic Provider - Mirex'
expect_value "$CSP_KEY" 'Image Path' 64 '%SystemRoot%\System32\Arvo_NRCSP_Mirex.dll'
expect_value 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' 'Orbel Update' 64 "\"$PROGRAMS\\NRKeyUpdate.exe\" SILENT"
UNINSTALL='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Arvo Orbel'
expect_value "$UNINSTALL" DisplayName 64 'Orbel Mirex'
expect_value "$UNINSTALL" Publisher 64 'Arvo'
expect_value "$UNINSTALL" DisplayVersion 64 "$VERSION"
expect_value "$UNINSTALL" UninstallString 64 "\"$PROGRAMS\\Desinstalar.exe\""
expect_value "$UNINSTALL" QuietUninstallString 64 "\"$PROGRAMS\\Desinstalar.exe\" /S"
size="$(regvalue "$UNINSTALL" EstimatedSize 64)"
[ -n "$size" ] && [ $((size)) -gt 1000 ] || fail "EstimatedSize [$size] is not a size in KB of the installed files"
[ -f "$DRIVE/Program Files/Arvo/Orbel/Desinstalar.exe" ] || fail "the uninstaller is missing"

echo "== a CryptoAPI program signs through the installed provider"
"$RUN" "$STATE" reg add 'HKLM\SOFTWARE\Arvo\Orbel\Conex' /v CNX_ConnectTo /t REG_SZ \
  /d "::127.0.0.1:$(json "$SERVICE/state.json" port)" /f /reg:32 >/dev/null
"$RUN" "$STATE" reg add 'HKLM\SOFTWARE\Arvo\Orbel\Conex' /v CNX_CAFile /t REG_SZ \
  /d "$(winpath "$(json "$SERVICE/state.json" ca_file)")" /f /reg:32 >/dev/null
"${ADMIN[@]}" settings polling_interval=0 default_outcome=approve >/dev/null
"${ADMIN[@]}" certificate demo --cn "Instalador Teste" >"$WORK/certificado.json"
python3 -c 'import json,sys; open(sys.argv[2],"w").write(json.load(open(sys.argv[1]))["pem"])' \
  "$WORK/certificado.json" "$WORK/certificado.pem"
SERIAL="$(json "$WORK/certificado.json" serial)"
"$RUN" "$STATE" "$BUILD/ferramentas/instalaCertificado/instalaCertificado.exe" "$(winpath "$WORK/certificado.pem")" >/dev/null
printf 'documento assinado pelo provedor instalado\n' >"$WORK/documento.txt"
"$RUN" "$STATE" "$BUILD/ferramentas/assinaCSP/assinaCSP.exe" --serial "$SERIAL" \
  "$(winpath "$WORK/documento.txt")" "$(winpath "$WORK/assinatura.bin")" >/dev/null
openssl x509 -in "$WORK/certificado.pem" -pubkey -noout >"$WORK/chave-publica.pem"
openssl dgst -sha256 -verify "$WORK/chave-publica.pem" -signature "$WORK/assinatura.bin" "$WORK/documento.txt" \
  || fail "the signature does not verify"
echo "installation checked"

echo "== the quiet uninstallation, with the updater running"
status=0
"$RUN" "$STATE" "$PROGRAMS\\Desinstalar.exe" /S || status=$?
[ "$status" = 0 ] || fail "the uninstaller ended with $status"
# The uninstaller starts a copy of itself from the temporary folder and ends at once.
for _ in $(seq 1 40); do [ -e "$DRIVE/Program Files/Arvo/Orbel" ] || break; sleep 0.5; done
left=()
for f in "Program Files/Arvo/Orbel" windows/system32/Arvo_NRCSP_Mirex.dll windows/system32/Arvo_NRKSP_Mirex.dll \
         windows/syswow64/Arvo_NRCSP_Mirex.dll windows/syswow64/Arvo_NRKSP_Mirex.dll; do
  [ ! -e "$DRIVE/$f" ] || left+=("$f")
done
[ ${#left[@]} = 0 ] || fail "the uninstaller left: ${left[*]}"
expect_value 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' 'Orbel Update' 64 ""
expect_value "$UNINSTALL" DisplayName 64 ""
echo "uninstallation checked"
