#!/usr/bin/env bash
# Peak memory of a signing process and of the desktop program at rest, each against a plain
# Windows program of Wine measured the same way in the same run:
#   - signing: the ordinary CryptoAPI program assinaCSP signs one file through the provider (as
#     tools/main-job.sh does, the service approving by itself); its process's peak resident set,
#     against Wine's "cmd /c exit";
#   - at rest: NRKeyDesktop, its main window shown and the start-up loaders done (some seconds
#     later), against Wine's notepad at rest.
# What is measured is the Linux process that runs the Windows program under Wine: its VmHWM
# (peak resident set): for a program that ends, the ru_maxrss that wait4 returns for it (the same
# counter); for a program at rest, VmHWM and VmRSS read from /proc/PID/status.
#   tools/bench/memory.sh          (ORBEL_BENCH_RUNS runs, 3 by default; ORBEL_BENCH_SETTLE s, 10)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/comum.bash"
RUNS="${ORBEL_BENCH_RUNS:-3}"
SETTLE="${ORBEL_BENCH_SETTLE:-10}"

bench_build assinaCSP instalaCertificado NRKeyCSP NRKeyDesktop benchLoad
SERVICE="$BUILD/servicoRef-bench-memory"
WORK="$BUILD/bench-memory"
results="$(mktemp)"
running=""
cleanup() {
  [ -n "$running" ] && kill "$running" 2>/dev/null || true
  rm -f "$results"
  "$ROOT/tools/service.sh" stop "$SERVICE"
  "$ROOT/tools/wine-stop.sh" "$BENCH_STATE"
}
trap cleanup EXIT
mkdir -p "$WORK"
# A service of its own, new: no release on offer (a pending update stops signatures and closes
# the desktop program).
"$ROOT/tools/service.sh" stop "$SERVICE"
rm -rf "$SERVICE"
"$ROOT/tools/service.sh" start "$SERVICE" --demo --auto-approve >/dev/null
state() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$SERVICE/state.json" "$1"; }
PORT="$(state port)"
CA="$(state ca_file)"
bench_run reg add 'HKLM\SOFTWARE\Arvo\Orbel\Conex' /v CNX_ConnectTo /t REG_SZ /d "::127.0.0.1:$PORT" /f /reg:32 >/dev/null
bench_run reg add 'HKLM\SOFTWARE\Arvo\Orbel\Conex' /v CNX_CAFile /t REG_SZ /d "$(winpath "$CA")" /f /reg:32 >/dev/null
bench_run reg add 'HKLM\SOFTWARE\Arvo\Orbel\Log' /v LOG_Enabled /t REG_DWORD /d 0 /f /reg:32 >/dev/null
bench_run "$BUILD/tests/bench/load/benchLoad.exe" register "$(winpath "$BUILD/NRKeyCSP/NRKeyCSP.dll")"
python3 "$ROOT/servicoRef/admin.py" --state "$SERVICE" certificate demo --cn "Maria Demo" >"$WORK/certificado.json"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); open(sys.argv[2],"w").write(d["pem"]); print(d["serial"])' \
  "$WORK/certificado.json" "$WORK/certificado.pem" >"$WORK/serial"
SERIAL="$(cat "$WORK/serial")"
bench_run "$BUILD/ferramentas/instalaCertificado/instalaCertificado.exe" "$(winpath "$WORK/certificado.pem")" >/dev/null
head -c 100000 /dev/urandom >"$WORK/documento.bin"

# Peak resident set (KiB) of a program that ends: ru_maxrss of the processes waited for on its
# way (the runner's shell and timeout, then the Wine process itself, the largest of them).
peak_of() {
  python3 -c '
import resource, subprocess, sys
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)
if r.returncode:
    sys.exit("exit status %d: %s" % (r.returncode, " ".join(sys.argv[1:])))
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
}

# VmHWM and VmRSS (KiB) of the Windows program NAME of the benchmarks' prefix, once it is up.
status_of() {
  python3 - "$1" "$BENCH_STATE/prefix" <<'PYEOF'
import os, sys
name, prefix = sys.argv[1].lower(), sys.argv[2]
best = None
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        cmd = open("/proc/%s/cmdline" % pid, "rb").read().decode("utf-8", "replace").lower()
        env = open("/proc/%s/environ" % pid, "rb").read().split(b"\0")
        if name not in cmd or ("WINEPREFIX=" + prefix).encode() not in env:
            continue
        fields = dict(l.split(":", 1) for l in open("/proc/%s/status" % pid) if ":" in l)
    except OSError:
        continue
    # The runner's shell and timeout name the program too; the Wine process is the large one.
    if "VmHWM" in fields and (best is None or int(fields["VmHWM"].split()[0]) > best[1]):
        best = (pid, int(fields["VmHWM"].split()[0]), int(fields["VmRSS"].split()[0]))
if best:
    print(*best)
PYEOF
}

# Starts a window program, waits until it has been up for SETTLE seconds, reads its counters and
# ends it (the process found under the benchmarks' prefix, which this script started).
at_rest() { # label exe [args...]
  local label="$1"; shift
  ORBEL_WINE_TIMEOUT=600 bench_run "$@" >/dev/null 2>&1 &
  running=$!
  local found=""
  for _ in $(seq 1 120); do
    found="$(status_of "$(basename "$1")")"
    [ -n "$found" ] && break
    sleep 0.5
  done
  [ -n "$found" ] || { echo "memory.sh: $label did not start" >&2; exit 1; }
  sleep "$SETTLE"
  found="$(status_of "$(basename "$1")")"
  [ -n "$found" ] || { echo "memory.sh: $label ended before it was measured" >&2; exit 1; }
  read -r pid hwm rss <<<"$found"
  echo "$label $hwm $rss" >>"$results"
  kill "$pid"
  wait "$running" 2>/dev/null || true
  running=""
}

for _ in $(seq 1 "$RUNS"); do
  peak="$(peak_of nice -n 10 "$ROOT/tools/wine-run.sh" "$BENCH_STATE" "$BUILD/ferramentas/assinaCSP/assinaCSP.exe" \
    --serial "$SERIAL" "$(winpath "$WORK/documento.bin")" "$(winpath "$WORK/assinatura.bin")")"
  echo "sign $peak" >>"$results"
  peak="$(peak_of nice -n 10 "$ROOT/tools/wine-run.sh" "$BENCH_STATE" cmd /c exit)"
  echo "cmd $peak" >>"$results"
  at_rest desktop "$BUILD/NRKeyDesktop/NRKeyDesktop.exe"
  at_rest notepad notepad.exe
done
openssl x509 -in "$WORK/certificado.pem" -pubkey -noout >"$WORK/chave.pem"
openssl dgst -sha256 -verify "$WORK/chave.pem" -signature "$WORK/assinatura.bin" "$WORK/documento.bin" >/dev/null \
  || { echo "memory.sh: the signature does not verify" >&2; exit 1; }

python3 - "$results" "$RUNS" "$SETTLE" <<'PYEOF'
import collections, statistics, sys
v = collections.defaultdict(list)
for line in open(sys.argv[1]):
    label, *nums = line.split()
    v[label].append([int(n) for n in nums])
med = lambda label, i: statistics.median(r[i] for r in v[label]) / 1024.0
print("\nPeak memory, median of %s runs (MiB; Linux VmHWM of the Wine process; at rest after %s s)\n" % (sys.argv[2], sys.argv[3]))
print("| process | peak (VmHWM) | resident at rest (VmRSS) | reference | reference peak | ratio |")
print("|---|---:|---:|---|---:|---:|")
print("| assinaCSP signing one file through the provider | %.1f | — | Wine's cmd /c exit | %.1f | %.2f |"
      % (med("sign", 0), med("cmd", 0), med("sign", 0) / med("cmd", 0)))
print("| NRKeyDesktop at rest | %.1f | %.1f | Wine's notepad at rest (VmRSS %.1f) | %.1f | %.2f |"
      % (med("desktop", 0), med("desktop", 1), med("notepad", 1), med("notepad", 0), med("desktop", 0) / med("notepad", 0)))
PYEOF
