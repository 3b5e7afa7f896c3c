#!/usr/bin/env bash
# Shows the desktop program at work and keeps screenshots of its pages: builds the x86_64
# programs, starts the reference service with an account holding two certificates and a
# device, runs NRKeyDesktop under Wine on the build's Xvfb display and walks through it with
# xdotool as a person would: the association welcome, the QR code (read from the screen with
# zbarimg and handed to the service's admin interface, as the phone application does), the
# certificates the loaders installed, the end of the association, the home page, the
# certificate list and the devices.
#
#   tools/desktop-screens.sh
#
# Screenshots: build/x86_64/screenshots/desktop-*.png. To watch it on a real display instead
# of Xvfb: ORBEL_USE_DISPLAY=:0 tools/desktop-screens.sh (the window is centred on that screen).
set -euo pipefail
export HOME="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_ROOT="${ORBEL_BUILD_ROOT:-$ROOT/build}"
"$ROOT/tools/install-packages.sh"
"$ROOT/tools/build-deps.sh"
"$ROOT/tools/build.sh" x86_64

BUILD="$BUILD_ROOT/x86_64"
STATE="$BUILD/wine"
SERVICE="$BUILD/servicoRef-desktop"
SHOTS="$BUILD/screenshots"
RUN="$ROOT/tools/wine-run.sh"
ADMIN=(python3 "$ROOT/servicoRef/admin.py" --state "$SERVICE")
mkdir -p "$SHOTS"
rm -f "$SHOTS"/desktop-*.png
desktop_pid=""
cleanup() {
  [ -n "$desktop_pid" ] && kill "$desktop_pid" 2>/dev/null || true
  "$ROOT/tools/service.sh" stop "$SERVICE"
  "$ROOT/tools/wine-stop.sh" "$STATE"
}
trap cleanup EXIT
winpath() { echo "Z:$1" | tr '/' '\\'; }

echo "== reference service: account 'maria' with two certificates and a device"
"$ROOT/tools/service.sh" stop "$SERVICE"
rm -rf "$SERVICE"
"$ROOT/tools/service.sh" start "$SERVICE"
PORT="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$SERVICE/state.json")"
CA="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["ca_file"])' "$SERVICE/state.json")"
"${ADMIN[@]}" account --id maria "Maria da Silva" >/dev/null
"${ADMIN[@]}" certificate maria --cn "Maria da Silva" >/dev/null
"${ADMIN[@]}" certificate maria --cn "Maria da Silva (assinatura)" >/dev/null
"${ADMIN[@]}" device maria --nickname "Celular" 356938035643809 "Telefone da Maria" >/dev/null

echo "== this computer: the service's address, no certificate in the personal store"
"$RUN" "$STATE" reg add 'HKLM\SOFTWARE\Arvo\Orbel\Conex' /v CNX_ConnectTo /t REG_SZ /d "::127.0.0.1:$PORT" /f /reg:32 >/dev/null
"$RUN" "$STATE" reg add 'HKLM\SOFTWARE\Arvo\Orbel\Conex' /v CNX_CAFile /t REG_SZ /d "$(winpath "$CA")" /f /reg:32 >/dev/null
"$RUN" "$STATE" reg delete 'HKCU\Software\Microsoft\SystemCertificates\My\Certificates' /f >/dev/null 2>&1 || true

DISPLAY="${ORBEL_USE_DISPLAY:-$(cat "$STATE/xvfb.display")}"
export DISPLAY
echo "== NRKeyDesktop on display $DISPLAY"
ORBEL_WINE_TIMEOUT=600 "$RUN" "$STATE" "$BUILD/NRKeyDesktop/NRKeyDesktop.exe" >/dev/null 2>&1 &
desktop_pid=$!

# The main window: its title is the program's; the splash shows first with the same title,
# so wait for the shown window of the main window's size.
window=""
for _ in $(seq 1 120); do
  for w in $(xdotool search --onlyvisible --name '^Orbel' 2>/dev/null || true); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" = 900 ]; then window=$w; break 2; fi
  done
  sleep 0.5
done
[ -n "$window" ] || { echo "the main window did not appear" >&2; exit 1; }

shot() { # name: a screenshot of the whole screen
  import -display "$DISPLAY" -window root "$SHOTS/desktop-$1.png"
  echo "   $SHOTS/desktop-$1.png"
}
click() { # x y inside the window
  xdotool mousemove "$((WX + $1))" "$((WY + $2))" sleep 0.3 mousedown 1 sleep 0.1 mouseup 1
  sleep "${3:-1}"
}

# The version check runs first, then the association begins.
sleep 4
eval "$(xdotool getwindowgeometry --shell "$window")"
WX=$X; WY=$Y
echo "   main window at $WX,$WY"
shot 1-associar
click 800 460               # AVANÇAR
shot 2-qrcode
identity="$(zbarimg -q --raw "$SHOTS/desktop-2-qrcode.png" | head -n 1 || true)"
[ -n "$identity" ] || { echo "no QR code on the screen" >&2; exit 1; }
echo "   the phone reads: $identity"
"${ADMIN[@]}" associate maria "$identity" >/dev/null
click 800 460 6             # AVANÇAR: the loaders fetch and install the certificates
shot 3-certificados-instalados
click 800 460               # AVANÇAR
shot 4-concluido
click 800 460               # CONCLUIR
shot 5-inicio
click 450 315 2             # Certificados
shot 6-certificados
click 470 460               # VOLTAR
click 735 315 5             # Dispositivos
shot 7-dispositivos
click 849 23                # close

for f in "$SHOTS"/desktop-*.png; do
  colours="$(identify -format '%k' "$f")"
  [ "$colours" -gt 10 ] || { echo "$f looks blank ($colours colours)" >&2; exit 1; }
done
echo "Screenshots of the desktop program are in $SHOTS (desktop-*.png)."
