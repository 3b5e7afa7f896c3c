#!/usr/bin/env bash
# Uninstallation in a Wine prefix of its own, made for this run:
#  - after the installation was used (settings, a certificate of the user with its authorities
#    installed as the desktop program installs them, a token copy from signing) the uninstaller
#    ends with 0 and leaves nothing of ours: no file, no registry key in either view, nothing
#    under the current user, no certificate of ours in MY, CA or ROOT; a root certificate the
#    user trusted before stays;
#  - installing again afterwards works (a CryptoAPI program signs);
#  - with the CSP library, the desktop program and the CSP registration already gone, the
#    uninstaller still ends with 0 and removes the rest;
#  - the updater's folder in the user's local application data is removed, but never through a
#    link: when that folder is a link to somewhere else, what is there stays.
#
#   tests/instalador/desinstalacao-test.sh BUILD_DIR INSTALLER
set -euo pipefail
BUILD="$(cd "$1" && pwd)"
INSTALLER="$2"
NAME=desinstalacao
. "$(dirname "${BASH_SOURCE[0]}")/comum.sh"
new_prefix

print() { openssl x509 -in "$1" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g'; }
in_store() { # STORE PRINT
  local prints
  prints="$("$RUN" "$STATE" "$APOIO" lista "$1" | tr -d '\r')"
  grep -qx "$2" <<<"$prints"
}
install_and_use() {
  run_silent "$INSTALLER" /SILENT
  [ "$status" = 0 ] || fail "the installation ended with $status"
  use_service
  install_certificate "$SERVICE/pki/raiz.pem" "$SERVICE/pki/intermediaria.pem"
  sign_and_verify "$1"
}
# Nothing of ours on the drive or in the registry (both views, machine and user).
expect_nothing_left() {
  local left
  left="$(cd "$DRIVE" && find . \( -iname '*arvo*' -o -iname '*orbel*' -o -iname 'nrkey*' \) | head)"
  [ -z "$left" ] || fail "files left: $left"
  local key view
  for key in 'HKLM\SOFTWARE\Arvo' 'HKCU\Software\Arvo' "$CSP_KEY" "$UNINSTALL"; do
    for view in 32 64; do
      ! key_exists "$key" "$view" || fail "$key is left (view $view)"
    done
  done
  expect_value "$RUN_KEY" 'Orbel Update' 64 ""
}

echo "== a root certificate the user trusts, not ours"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/alheia.key" -out "$WORK/alheia.pem" -days 30 \
  -subj "/CN=Raiz de outro programa" -addext basicConstraints=critical,CA:true 2>/dev/null
"$RUN" "$STATE" "$APOIO" adiciona ROOT "$(winpath "$WORK/alheia.pem")"

echo "== installed and used"
new_certificate
install_and_use assinatura.bin
[ -n "$(regvalue "HKCU\\Software\\Arvo\\Orbel\\$SERIAL" Token 64)" ] || fail "no token copy after signing"
USER_PRINT="$(print "$WORK/certificado.pem")"
ROOT_PRINT="$(print "$SERVICE/pki/raiz.pem")"
CA_PRINT="$(print "$SERVICE/pki/intermediaria.pem")"
OTHER_PRINT="$(print "$WORK/alheia.pem")"
in_store MY "$USER_PRINT" && in_store CA "$CA_PRINT" && in_store ROOT "$ROOT_PRINT" \
  || fail "the certificates were not installed"

echo "== uninstalled: nothing of ours is left"
uninstall
[ "$status" = 0 ] || fail "the uninstaller ended with $status"
expect_nothing_left
! in_store MY "$USER_PRINT" || fail "the user's certificate is left in MY"
! in_store CA "$CA_PRINT" || fail "the intermediate authority we installed is left in CA"
! in_store ROOT "$ROOT_PRINT" || fail "the root authority we installed is left in ROOT"
in_store ROOT "$OTHER_PRINT" || fail "the root certificate the user had before was removed"

echo "== installed again: it signs"
install_and_use assinatura-de-novo.bin

echo "== uninstalled with the CSP library, the desktop program and the CSP registration gone"
rm -f "$DRIVE/windows/system32/Arvo_NRCSP_Mirex.dll" "$DRIVE/Program Files/Arvo/Orbel/NRKeyDesktop.exe"
"$RUN" "$STATE" reg delete "$CSP_KEY" /f /reg:64 >/dev/null
uninstall
[ "$status" = 0 ] || fail "the uninstaller ended with $status"
expect_nothing_left
in_store ROOT "$OTHER_PRINT" || fail "the root certificate the user had before was removed"

echo "== the user's folder of ours is a link elsewhere: nothing there is deleted"
run_silent "$INSTALLER" /SILENT
[ "$status" = 0 ] || fail "the installation ended with $status"
LOCAL="$(compgen -G "$DRIVE/users/*/AppData/Local" | head -n 1)"
mkdir -p "$WORK/outro-lugar/Orbel/Atualizacao"
echo "not the updater's" >"$WORK/outro-lugar/Orbel/Atualizacao/ORBEL_0.exe"
rm -rf "$LOCAL/Arvo"
ln -s "$WORK/outro-lugar" "$LOCAL/Arvo"
uninstall
[ "$status" = 0 ] || fail "the uninstaller ended with $status"
[ -f "$WORK/outro-lugar/Orbel/Atualizacao/ORBEL_0.exe" ] || fail "the uninstaller deleted through a link"
rm "$LOCAL/Arvo"
echo "uninstallation checked"
