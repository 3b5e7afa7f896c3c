#!/usr/bin/env bash
# Ends the Wine server and the Xvfb display that tools/wine-run.sh started for a build.
STATE="${1:?state dir}"
[ -d "$STATE" ] || exit 0
WINEPREFIX="$STATE/prefix" timeout 30 /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true
if [ -f "$STATE/keeper.pid" ]; then kill "$(cat "$STATE/keeper.pid")" 2>/dev/null || true; rm -f "$STATE/keeper.pid"; fi
if [ -f "$STATE/xvfb.pid" ]; then kill "$(cat "$STATE/xvfb.pid")" 2>/dev/null || true; rm -f "$STATE/xvfb.pid"; fi
exit 0
