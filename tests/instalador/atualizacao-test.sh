#!/usr/bin/env bash
# Upgrades in a Wine prefix of their own, made for this run:
#  - over an installation whose CSP library an application holds loaded and whose updater runs:
#    the installation ends with 0 and takes effect at once; the loaded library was renamed aside
#    (recorded, deleted at the next restart), the application goes on signing with it and a new
#    process signs through the new file; the updater was ended; the user's certificate and token
#    copy stay;
#  - an upgrade whose provider registration fails keeps the earlier installation: its files, its
#    version, its providers' registration (by its own desktop program) and its running updater;
#    and removes the old copy the first upgrade left;
#  - a file that cannot even be renamed (held open without delete sharing) is replaced at the
#    next restart: the installer ends with 3010 and records it, and a restart of Wine puts the
#    new file in place.
#
#   tests/instalador/atualizacao-test.sh BUILD_DIR INSTALLER VERSION OTHER_INSTALLER OTHER_VERSION FAILING_INSTALLER
#
# OTHER_INSTALLER carries the same files as INSTALLER under another VersionInstall; FAILING_INSTALLER
# is INSTALLER with a desktop program that fails to register the providers.
set -euo pipefail
BUILD="$(cd "$1" && pwd)"
V1_INSTALLER="$2"
V1="$3"
V2_INSTALLER="$4"
V2="$5"
FAILING_INSTALLER="$6"
NAME=atualizacao
. "$(dirname "${BASH_SOURCE[0]}")/comum.sh"
new_prefix

CSP64='windows/system32/Arvo_NRCSP_Mirex.dll'
KSP32='windows/syswow64/Arvo_NRKSP_Mirex.dll'
UPDATER='Program Files/Arvo/Orbel/NRKeyUpdate.exe'
pending_operations() { regvalue "$PENDING_KEY" PendingFileRenameOperations 64; }
# Waits up to 60 s for a file of the test to appear.
wait_for() { for _ in $(seq 1 120); do [ -e "$1" ] && return 0; sleep 0.5; done; fail "$2"; }

echo "== version $V1 installed, an application holding the CSP, the updater running"
run_silent "$V1_INSTALLER" /SILENT
[ "$status" = 0 ] || fail "the first installation ended with $status"
use_service
new_certificate
install_certificate
"$RUN" "$STATE" "$PROGRAMS\\NRKeyUpdate.exe" SILENT >/dev/null 2>&1 || true
ORBEL_WINE_TIMEOUT=600 "$RUN" "$STATE" "$BUILD/ferramentas/assinaCSP/assinaCSP.exe" --serial "$SERIAL" \
  --wait "$(winpath "$WORK/sinal")" "$(winpath "$WORK/assinatura-depois.bin")" \
  "$(winpath "$WORK/documento.txt")" "$(winpath "$WORK/assinatura-antes.bin")" >"$WORK/hospede.log" 2>&1 &
HOST=$!
wait_for "$WORK/assinatura-antes.bin" "the application did not sign before the upgrade"
verify "$WORK/assinatura-antes.bin"
in_use "$CSP64" || fail "the application does not hold the CSP library"
in_use "$UPDATER" || fail "the updater is not running"
token="$(regvalue "HKCU\\Software\\Arvo\\Orbel\\$SERIAL" Token 64)"
[ -n "$token" ] || fail "no token copy of the certificate after signing"

echo "== upgrade to $V2 under them"
started=$(date +%s.%N)
run_silent "$V2_INSTALLER" /SILENT
echo "upgrade took $(python3 -c "import sys; print(round(float(sys.argv[2]) - float(sys.argv[1]), 1))" "$started" "$(date +%s.%N)") s"
[ "$status" = 0 ] || fail "the upgrade ended with $status, expected 0"
expect_value "$CONFIG" VersionInstall 32 "$V2"
expect_value "$UNINSTALL" DisplayVersion 64 "$V2"
expect_value "$UNINSTALL" ReinicioPendente 64 0x0
aside="$(compgen -G "$DRIVE/$CSP64.*.old" || true)"
[ -n "$aside" ] || fail "the loaded CSP library was not renamed aside"
expect_value "$UNINSTALL" ArquivosEmUso 64 "C:\\$(echo "${aside#"$DRIVE/"}" | tr '/' '\\')|"
grep -qiF "$(basename "$aside")" <<<"$(pending_operations)" || fail "the old CSP library's deletion at the next restart is not recorded: $(pending_operations)"
# The updater ended, so its program was no longer in use: its old copy is gone already.
[ -z "$(compgen -G "$DRIVE/$UPDATER.*.old" || true)" ] || fail "the updater's old program was left: it still ran"
[ "$(leftovers)" = "$aside" ] || fail "old copies left besides the loaded library: $(leftovers)"
expect_value "$CSP_KEY" 'Image Path' 64 '%SystemRoot%\System32\Arvo_NRCSP_Mirex.dll'

echo "== the application signs on with the library it loaded, a new process with the new file"
touch "$WORK/sinal"
wait "$HOST" || fail "the application failed after the upgrade: $(cat "$WORK/hospede.log")"
verify "$WORK/assinatura-depois.bin"
sign_and_verify assinatura-nova.bin
[ "$(regvalue "HKCU\\Software\\Arvo\\Orbel\\$SERIAL" Token 64)" = "$token" ] || fail "the token copy changed or went"

echo "== an upgrade whose registration fails keeps $V2"
"$RUN" "$STATE" reg delete "$CSP_KEY" /f /reg:64 >/dev/null
in_use "$UPDATER" || fail "the updater is not running before the failed upgrade"
run_silent "$FAILING_INSTALLER" /SILENT
[ "$status" = 4 ] || fail "the failed upgrade ended with $status, expected 4"
mapfile -t present < <(present_files)
[ ${#present[@]} = ${#INSTALLED[@]} ] || fail "files of the earlier installation missing: only ${present[*]}"
[ -z "$(leftovers)" ] || fail "old copies left: $(leftovers)"
expect_value "$CONFIG" VersionInstall 32 "$V2"
expect_value "$UNINSTALL" DisplayVersion 64 "$V2"
# Only the earlier desktop program writes the CSP registration back.
expect_value "$CSP_KEY" 'Image Path' 64 '%SystemRoot%\System32\Arvo_NRCSP_Mirex.dll'
sleep 2
in_use "$UPDATER" || fail "the updater was not started again"
sign_and_verify assinatura-restaurada.bin

echo "== a file that cannot be renamed is replaced at the next restart"
"$RUN" "$STATE" "$APOIO" segura "$(winpath "$DRIVE/$KSP32")" "$(winpath "$WORK/solta")" "$(winpath "$WORK/segurando")" \
  >/dev/null 2>&1 &
HOLDER=$!
wait_for "$WORK/segurando" "the file was not held"
run_silent "$V1_INSTALLER" /SILENT
[ "$status" = 3010 ] || fail "the installation over a held file ended with $status, expected 3010"
expect_value "$UNINSTALL" ReinicioPendente 64 0x1
expect_value "$CONFIG" VersionInstall 32 "$V1"
replacement="$(compgen -G "$DRIVE/$KSP32.*.new" || true)"
[ -n "$replacement" ] || fail "no replacement waits next to the held file"
grep -qiF "$(basename "$replacement")\\0!\\??\\C:\\windows\\syswow64\\Arvo_NRKSP_Mirex.dll" <<<"$(pending_operations)" \
  || fail "the replacement is not recorded for the next restart: $(pending_operations)"
touch "$WORK/solta"
wait "$HOLDER" || true
"$ROOT/tools/wine-stop.sh" "$STATE"
"$RUN" "$STATE" cmd /c exit >/dev/null 2>&1 || true
[ ! -e "$replacement" ] && [ -f "$DRIVE/$KSP32" ] || fail "the restart did not move the replacement in place"
[ -z "$(pending_operations)" ] || fail "operations still pending after the restart: $(pending_operations)"
use_service
sign_and_verify assinatura-reinicio.bin
echo "upgrades checked"
