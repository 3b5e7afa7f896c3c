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
BUILD="$(cd "$1" && pwd)"
INSTALLER="$2"
VERSION="$3"
MODE="${4:-}"
NAME="${MODE:+falha}"
NAME="${NAME:-instalacao}"
. "$(dirname "${BASH_SOURCE[0]}")/comum.sh"
new_prefix

echo "== silent installation"
run_silent "$INSTALLER" /SILENT
if [ "$MODE" = --registration-fails ]; then
  [ "$status" = 4 ] || fail "the installer ended with $status, expected 4 (providers not registered)"
  mapfile -t left < <(present_files)
  [ ! -e "$DRIVE/Program Files/Arvo/Orbel" ] || left+=("Program Files/Arvo/Orbel")
  [ ${#left[@]} = 0 ] || fail "left behind: ${left[*]}"
  expect_value "$CONFIG" VersionInstall 32 ""
  expect_value "$RUN_KEY" 'Orbel Update' 64 ""
  expect_value "$UNINSTALL" DisplayName 64 ""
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
expect_value "$CONFIG" VersionInstall 32 "$VERSION"
expect_value "$CSP_KEY" 'Image Path' 64 '%SystemRoot%\System32\Arvo_NRCSP_Mirex.dll'
expect_value "$RUN_KEY" 'Orbel Update' 64 "\"$PROGRAMS\\NRKeyUpdate.exe\" SILENT"
expect_value "$UNINSTALL" DisplayName 64 'Orbel Mirex'
expect_value "$UNINSTALL" Publisher 64 'Arvo'
expect_value "$UNINSTALL" DisplayVersion 64 "$VERSION"
expect_value "$UNINSTALL" UninstallString 64 "\"$PROGRAMS\\Desinstalar.exe\""
expect_value "$UNINSTALL" QuietUninstallString 64 "\"$PROGRAMS\\Desinstalar.exe\" /S"
expect_value "$UNINSTALL" ReinicioPendente 64 0x0
expect_value "$UNINSTALL" ArquivosEmUso 64 ""
size="$(regvalue "$UNINSTALL" EstimatedSize 64)"
[ -n "$size" ] && [ $((size)) -gt 1000 ] || fail "EstimatedSize [$size] is not a size in KB of the installed files"
[ -f "$DRIVE/Program Files/Arvo/Orbel/Desinstalar.exe" ] || fail "the uninstaller is missing"

echo "== a CryptoAPI program signs through the installed provider"
use_service
new_certificate
install_certificate
sign_and_verify assinatura.bin
echo "installation checked"

echo "== the quiet uninstallation, with the updater running"
run_silent "$PROGRAMS\\Desinstalar.exe" /S
[ "$status" = 0 ] || fail "the uninstaller ended with $status"
# The uninstaller starts a copy of itself from the temporary folder and ends at once.
for _ in $(seq 1 40); do [ -e "$DRIVE/Program Files/Arvo/Orbel" ] || break; sleep 0.5; done
mapfile -t left < <(present_files)
[ ! -e "$DRIVE/Program Files/Arvo/Orbel" ] || left+=("Program Files/Arvo/Orbel")
[ ${#left[@]} = 0 ] || fail "the uninstaller left: ${left[*]}"
expect_value "$RUN_KEY" 'Orbel Update' 64 ""
expect_value "$UNINSTALL" DisplayName 64 ""
echo "uninstallation checked"
