#!/usr/bin/env bash
# The updater's download of a large installer from the reference service against the curl
# command downloading the same file from the same service (same TLS endpoint, the service's CA
# given with --cacert), and the updater's peak memory for two installer sizes:
#   - the updater: its window and download code driven as "OPEN_TOINSTALL" and "AVANÇAR" drive
#     them (tests/bench/download), timed from the start of the transfer to its last byte, and
#     to the verified file (its MD5 check included);
#   - curl: the same POST with a desktop token of its own, the body written to a file in the
#     same folder.
# Runs alternate; medians. Peak memory: the updater process's peak working set
# (GetProcessMemoryInfo, PeakWorkingSetSize) before the click and after the verified download.
#   tools/bench/download.sh        (ORBEL_BENCH_RUNS runs per size, 3 by default;
#                                   ORBEL_BENCH_SIZES_MB, "10 100" by default)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/comum.bash"
RUNS="${ORBEL_BENCH_RUNS:-3}"
read -r -a SIZES <<<"${ORBEL_BENCH_SIZES_MB:-10 100}"

bench_build benchDownload
SERVICE="$BUILD/servicoRef-bench"
WORK="$BUILD/bench-download"
results="$(mktemp)"
trap 'rm -f "$results"; rm -rf "$WORK"; "$ROOT/tools/service.sh" stop "$SERVICE"; rm -rf "$SERVICE"; "$ROOT/tools/wine-stop.sh" "$BENCH_STATE"' EXIT
mkdir -p "$WORK"
"$ROOT/tools/service.sh" stop "$SERVICE"
rm -rf "$SERVICE"
"$ROOT/tools/service.sh" start "$SERVICE" --demo >/dev/null
state() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$SERVICE/state.json" "$1"; }
PORT="$(state port)"
CA="$(state ca_file)"
bench_run reg add 'HKLM\SOFTWARE\Arvo\Orbel\Conex' /v CNX_ConnectTo /t REG_SZ /d "::127.0.0.1:$PORT" /f /reg:32 >/dev/null
bench_run reg add 'HKLM\SOFTWARE\Arvo\Orbel\Conex' /v CNX_CAFile /t REG_SZ /d "$(winpath "$CA")" /f /reg:32 >/dev/null
bench_run reg add 'HKLM\SOFTWARE\Arvo\Orbel\Log' /v LOG_Enabled /t REG_DWORD /d 0 /f /reg:32 >/dev/null

# curl's own desktop token, for a computer of its own.
BASE="https://127.0.0.1:$PORT/Service/Microservice"
DNA="$(python3 -c 'import os; print(os.urandom(32).hex().upper())')"
TOKEN="$(curl -sS --cacert "$CA" -H 'Content-Type: application/json' --data "{\"dna\":\"$DNA\"}" \
  "$BASE/Authentication/api/authorization/desktopauth" | python3 -c 'import json,sys; print(json.load(sys.stdin)["content"])')"

publish() { # size in bytes -> the offer's hash
  python3 - "$ROOT/servicoRef" "$SERVICE" "$1" <<'PYEOF'
import sys
sys.path.insert(0, sys.argv[1])
import admin
offer = admin.AdminClient(sys.argv[2], timeout=300).call(
    "POST", "version", {"version": "99.0.0", "installer_random_size": int(sys.argv[3])})["offer"]
print(offer["hash"])
PYEOF
}

for mb in "${SIZES[@]}"; do
  bytes=$((mb * 1024 * 1024))
  hash="$(publish "$bytes")"
  for _ in $(seq 1 "$RUNS"); do
    line="$(bench_run "$BUILD/tests/bench/download/benchDownload.exe" "$(winpath "$WORK")")"
    echo "$mb updater $line" >>"$results"
    line="$(nice -n 10 curl -sS --cacert "$CA" -o "$WORK/curl.bin" -w '%{size_download} %{time_starttransfer} %{time_total}' \
      -H "Auth: $TOKEN" -H 'Content-Type: application/json' --data "{\"skip\":0,\"hash\":\"$hash\",\"dna\":\"$DNA\"}" \
      "$BASE/Release/api/version/download?version=UNDEFINED")"
    echo "$mb curl $line" >>"$results"
    rm -f "$WORK/curl.bin"
  done
done

python3 - "$results" "$RUNS" <<'PYEOF'
import collections, statistics, sys
up = collections.defaultdict(list)
cu = collections.defaultdict(list)
for line in open(sys.argv[1]):
    parts = line.split()
    mb = int(parts[0])
    if parts[1] == "updater":
        f = dict(p.split("=") for p in parts[2:])
        if f["state"] != "4" or int(f["bytes"]) != mb * 1024 * 1024 or float(f["transfer_s"]) <= 0:
            sys.exit("an updater run did not end with the verified installer: " + line)
        up[mb].append(f)
    else:
        size, start, total = parts[2:5]
        if int(float(size)) != mb * 1024 * 1024:
            sys.exit("a curl run did not receive the installer: " + line)
        # From the request to the last byte: the same span as the updater's transfer.
        cu[mb].append(float(total))
MiB = 1024 * 1024
print("\nInstaller download from the reference service, median of %s runs (MiB/s; memory in MiB)\n" % sys.argv[2])
print("| installer | updater transfer | curl | updater ÷ curl | updater transfer + MD5 check | ÷ curl | updater peak working set before | after | growth |")
print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for mb in sorted(up):
    u = statistics.median(mb / float(f["transfer_s"]) for f in up[mb])
    uc = statistics.median(mb / float(f["download_s"]) for f in up[mb])
    c = statistics.median(mb / t for t in cu[mb])
    before = statistics.median(int(f["peak_ws_before"]) for f in up[mb]) / MiB
    after = statistics.median(int(f["peak_ws_after"]) for f in up[mb]) / MiB
    print("| %d MiB | %.1f | %.1f | %.2f | %.1f | %.2f | %.1f | %.1f | %.1f |"
          % (mb, u, c, u / c, uc, uc / c, before, after, after - before))
PYEOF
