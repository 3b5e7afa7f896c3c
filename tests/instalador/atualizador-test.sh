#!/usr/bin/env bash
# The update path end to end, in a Wine prefix of its own: version VERSION is installed, an
# application holds its CSP library loaded and signs, the updater runs hidden. The reference
# service then offers OTHER_VERSION, and the updater is asked to install it as the desktop program
# asks ("OPEN_TOINSTALL") and "AVANÇAR" is clicked on its window:
#  - with a publisher pinned, an unsigned installer and a signed one with one byte changed are
#    refused after their download and deleted; nothing is installed;
#  - the installer signed by the pinned publisher is downloaded, verified and started silently; it
#    ends the updater, installs OTHER_VERSION under the application (which signs on with the library
#    it loaded, while a new process signs through the new file) and starts the updater again, which
#    deletes the installer it ran.
#
#   tests/instalador/atualizador-test.sh BUILD_DIR INSTALLER VERSION OTHER_INSTALLER OTHER_VERSION FIXTURES_DIR
#
# FIXTURES_DIR holds the publisher check's throwaway certificates (tests/tools/
# make-authenticode-fixtures.py): OTHER_INSTALLER is signed here by "emitido" with its authority's
# certificate in the chain, and the authority ("ac") is the pinned publisher.
set -euo pipefail
BUILD="$(cd "$1" && pwd)"
V1_INSTALLER="$2"
V1="$3"
V2_INSTALLER="$4"
V2="$5"
FIXTURES="$(cd "$6" && pwd)"
NAME=atualizador
. "$(dirname "${BASH_SOURCE[0]}")/comum.sh"
new_prefix
# The offer is the service's, shared with the other tests of the run: none before, none after.
withdraw_offer() { "${ADMIN[@]}" version - >/dev/null 2>&1 || true; }
withdraw_offer
trap 'withdraw_offer; cleanup' EXIT

UPDATER='Program Files/Arvo/Orbel/NRKeyUpdate.exe'
CSP64='windows/system32/Arvo_NRCSP_Mirex.dll'
LOGS="$DRIVE/OrbelLogs"
wait_until() { # SECONDS MESSAGE COMMAND...: runs COMMAND every half second until it succeeds
  local limit=$(( $1 * 2 )) message="$2"
  shift 2
  for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.5; done
  fail "$message"
}
version_is() { [ "$(regvalue "$CONFIG" VersionInstall 32)" = "$1" ]; }
# The updater's download folder: the only folder of the user's local application data it writes.
download_folder() { compgen -G "$DRIVE/users/*/AppData/Local/Arvo/Orbel/*" | head -n 1; }
downloads() { local d; d="$(download_folder)"; [ -z "$d" ] || find "$d" -type f; }
no_download() { [ -z "$(downloads)" ]; }
# How many installers the updater refused so far (its log says why each time).
refusals() { cat "$LOGS"/* 2>/dev/null | grep -caF "Instalador recusado" || true; }
# The prefix's display (tools/wine-run.sh starts it with the first program).
xdo() { DISPLAY="$(cat "$STATE/xvfb.display")" xdotool "$@"; }
# The updater's window (900 × 500, borderless) when it is shown.
updater_window() {
  local w
  for w in $(xdo search --onlyvisible --classname nrkeyupdate 2>/dev/null || true); do
    if [[ "$(xdo getwindowgeometry "$w" 2>/dev/null || true)" == *"Geometry: 900x500"* ]]; then
      echo "$w"
      return 0
    fi
  done
  return 1
}
window_shown() { updater_window >/dev/null; }
window_hidden() { ! updater_window >/dev/null; }
# A click at a point of the window's client area.
click() {
  local window
  window="$(updater_window)" || fail "the updater's window is not shown"
  xdo mousemove --window "$window" "$1" "$2" click 1
}
BUTTON=(450 432)   # the one button of the row, centred
CLOSE=(878 20)
# The desktop program's request: the updater shows the offer; then "AVANÇAR".
ask_to_install() {
  "$RUN" "$STATE" "$PROGRAMS\\NRKeyUpdate.exe" OPEN_TOINSTALL >/dev/null 2>&1 || true
  wait_until 30 "the updater did not show its offer" window_shown
  sleep 1
  click "${BUTTON[@]}"
}

echo "== throwaway publisher, signed installers"
cat "$FIXTURES/emitido.pem" "$FIXTURES/ac.pem" >"$WORK/cadeia.pem"
PIN="$(sed -n 's/^ac_sha1=//p' "$FIXTURES/expected.txt")"
[ -n "$PIN" ] || fail "no authority thumbprint in $FIXTURES/expected.txt"
sign() { # IN OUT
  cmake -DOSSLSIGNCODE="$(command -v osslsigncode)" -DCERT="$WORK/cadeia.pem" -DKEY="$FIXTURES/chaves/emitido.key" \
    "-DNAME=Orbel Mirex" -DIN="$1" -DOUT="$2" -P "$ROOT/instalador/Assinatura.cmake"
}
sign "$V2_INSTALLER" "$WORK/assinado.exe"
# One byte of the compressed payload changed after signing: the MD5 the service announces is the
# altered file's, so only the signature can tell.
cp "$WORK/assinado.exe" "$WORK/alterado.exe"
python3 - "$WORK/alterado.exe" <<'PY'
import os, sys
path = sys.argv[1]
with open(path, "r+b") as f:
    f.seek(os.path.getsize(path) // 2)
    b = f.read(1)
    f.seek(-1, 1)
    f.write(bytes([b[0] ^ 0x55]))
PY

echo "== version $V1 installed, the publisher pinned, an application signing, the updater hidden"
run_silent "$V1_INSTALLER" /SILENT
[ "$status" = 0 ] || fail "the installation ended with $status"
use_service
"$RUN" "$STATE" reg add "$CONFIG" /v UPD_PublisherThumbprint /t REG_SZ /d "$PIN" /f /reg:32 >/dev/null
"$RUN" "$STATE" reg add "$CONFIG\\Log" /v LOG_Enabled /t REG_DWORD /d 1 /f /reg:32 >/dev/null
mkdir -p "$LOGS"
"$RUN" "$STATE" reg add "$CONFIG\\Log" /v LOG_FilePath /t REG_SZ /d 'C:\OrbelLogs' /f /reg:32 >/dev/null
new_certificate
install_certificate
# The installation started the updater to report itself; the one of a logon is hidden.
"$RUN" "$STATE" "$PROGRAMS\\NRKeyUpdate.exe" UNINSTALL >/dev/null 2>&1 || true
wait_until 10 "the updater the installation started did not end" eval '! in_use "$UPDATER"'
ORBEL_WINE_TIMEOUT=900 "$RUN" "$STATE" "$PROGRAMS\\NRKeyUpdate.exe" SILENT >/dev/null 2>&1 &
wait_until 30 "the updater did not start" in_use "$UPDATER"
ORBEL_WINE_TIMEOUT=900 "$RUN" "$STATE" "$BUILD/ferramentas/assinaCSP/assinaCSP.exe" --serial "$SERIAL" \
  --wait "$(winpath "$WORK/sinal")" "$(winpath "$WORK/assinatura-depois.bin")" \
  "$(winpath "$WORK/documento.txt")" "$(winpath "$WORK/assinatura-antes.bin")" >"$WORK/hospede.log" 2>&1 &
HOST=$!
wait_until 60 "the application did not sign before the update" test -e "$WORK/assinatura-antes.bin"
verify "$WORK/assinatura-antes.bin"

for bad in sem-assinatura alterado; do
  echo "== offered: $V2, $bad"
  case "$bad" in
    sem-assinatura) offered="$V2_INSTALLER" ;;
    alterado) offered="$WORK/alterado.exe" ;;
  esac
  "${ADMIN[@]}" version "$V2" "$offered" >/dev/null
  before="$(refusals)"
  ask_to_install
  wait_until 120 "the updater did not refuse the $bad installer" eval '[ "$(refusals)" -gt "$before" ]'
  version_is "$V1" || fail "the $bad installer was installed"
  wait_until 10 "the refused $bad installer was left: $(downloads)" no_download
  click "${CLOSE[@]}"
  wait_until 15 "the updater's window did not hide" window_hidden
done

echo "== offered: $V2, signed by the pinned publisher"
"${ADMIN[@]}" version "$V2" "$WORK/assinado.exe" >/dev/null
started=$(date +%s.%N)
ask_to_install
wait_until 300 "version $V2 was not installed" version_is "$V2"
echo "update took $(python3 -c "import sys; print(round(float(sys.argv[2]) - float(sys.argv[1]), 1))" "$started" "$(date +%s.%N)") s (click to installed)"
expect_value "$UNINSTALL" DisplayVersion 64 "$V2"
[ -n "$(compgen -G "$DRIVE/$CSP64.*.old" || true)" ] || fail "the loaded CSP library was not renamed aside"
wait_until 30 "the updater was not started again" in_use "$UPDATER"
wait_until 90 "the installer that ran was not deleted: $(downloads)" no_download

echo "== the application signs on, a new process signs through the new file"
touch "$WORK/sinal"
wait "$HOST" || fail "the application failed after the update: $(cat "$WORK/hospede.log")"
verify "$WORK/assinatura-depois.bin"
sign_and_verify assinatura-nova.bin
echo "update path checked"
