#!/usr/bin/env bash
# The main job: sets up, builds both architectures, then runs the desktop program's start-up
# under Wine with the log enabled in the registry, and shows the log file it wrote.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_ROOT="${ORBEL_BUILD_ROOT:-$ROOT/build}"
"$ROOT/tools/install-packages.sh"
"$ROOT/tools/build-deps.sh"
"$ROOT/tools/build.sh" i686
"$ROOT/tools/build.sh" x86_64

BUILD="$BUILD_ROOT/x86_64"
STATE="$BUILD/wine"
RUN="$ROOT/tools/wine-run.sh"
trap '"$ROOT/tools/wine-stop.sh" "$STATE"' EXIT
LOG_DIR='C:\OrbelLogs'
"$RUN" "$STATE" cmd /c "mkdir $LOG_DIR" >/dev/null 2>&1 || true
"$RUN" "$STATE" reg add 'HKLM\SOFTWARE\Arvo\Orbel\Log' /v LOG_Enabled /t REG_DWORD /d 1 /f /reg:32 >/dev/null
"$RUN" "$STATE" reg add 'HKLM\SOFTWARE\Arvo\Orbel\Log' /v LOG_FilePath /t REG_SZ /d "$LOG_DIR" /f /reg:32 >/dev/null

echo "== NRKeyDesktop start-up"
"$RUN" "$STATE" "$BUILD/NRKeyDesktop/NRKeyDesktop.exe"
LOG_FILE="$STATE/prefix/drive_c/OrbelLogs/WIN32_Desktop.log"
echo "== $LOG_FILE (last run)"
# The file is 8-bit Windows text; show it as UTF-8.
tail -n 40 "$LOG_FILE" | iconv -f CP1252 -t UTF-8
