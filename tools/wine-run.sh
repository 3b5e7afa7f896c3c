#!/usr/bin/env bash
# Runs one Windows program of the build under 64-bit Wine:
#   tools/wine-run.sh STATE_DIR PROGRAM.exe [ARGS...]
# STATE_DIR belongs to the build: it holds the Wine prefix (created once, then kept),
# and the number of the Xvfb display that windows go to. Every run is bounded in time
# (ORBEL_WINE_TIMEOUT seconds, 120 by default).
set -euo pipefail

STATE="$1"; shift
mkdir -p "$STATE"
STATE="$(cd "$STATE" && pwd)"

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
export WINEPREFIX="$STATE/prefix"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

exec 9>"$STATE/lock"
flock 9

# A display of our own for programs that open windows, started first.
display_alive() {
  [ -f "$STATE/xvfb.pid" ] && kill -0 "$(cat "$STATE/xvfb.pid")" 2>/dev/null
}
if [ -z "${ORBEL_USE_DISPLAY:-}" ]; then
  if ! display_alive; then
    # A server left from an earlier display keeps its desktop there: end it first.
    timeout 30 "$WINESERVER" -k >/dev/null 2>&1 || true
    for n in $(seq 90 140); do
      [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
      Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$STATE/xvfb.log" 2>&1 &
      echo $! >"$STATE/xvfb.pid"
      echo ":$n" >"$STATE/xvfb.display"
      for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
      break
    done
  fi
  export DISPLAY="$(cat "$STATE/xvfb.display")"
else
  export DISPLAY="$ORBEL_USE_DISPLAY"
fi

# The prefix is made with the display already there: the Wine server and desktop process
# that wineboot leaves running would otherwise have no display, and no window of a later
# program would show on it.
if [ ! -f "$WINEPREFIX/.orbel-ready" ]; then
  rm -rf "$WINEPREFIX"
  timeout 300 "$WINE" wineboot -i >"$STATE/wineboot.log" 2>&1
  touch "$WINEPREFIX/.orbel-ready"
fi

# Keep the server alive between the many short test processes. When the server is new, a
# first process starts Wine's own services with no terminal or pipe of ours: services that
# held the caller's output open would keep it waiting long after the program ended.
if "$WINESERVER" -p300 >/dev/null 2>&1; then
  timeout 120 "$WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
  # One program stays attached to the desktop (a command prompt reading from a pipe that never
  # writes), so Wine's desktop process does not end and start again between two short
  # programs: a program starting while it ends would find no desktop. tools/wine-stop.sh
  # ends it with the server.
  keeper() { sleep 86400 & echo $! >"$STATE/keeper.pid"; wait; }
  ( keeper | "$WINE" cmd /k ) </dev/null >/dev/null 2>&1 9>&- &
fi
flock -u 9

# The program's output goes to files of its own, passed on when it ends: a process that Wine
# starts on the way (the desktop process, which lingers some seconds after the last window
# program) would otherwise hold the caller's pipe open, and the caller would wait for it.
out="$(mktemp "${TMPDIR:-/tmp}/wine-run-out.XXXXXX")"
err="$(mktemp "${TMPDIR:-/tmp}/wine-run-err.XXXXXX")"
trap 'rm -f "$out" "$err"' EXIT
status=0
timeout -k 5 "${ORBEL_WINE_TIMEOUT:-120}" "$WINE" "$@" </dev/null >"$out" 2>"$err" || status=$?
cat "$out"
cat "$err" >&2
exit $status
