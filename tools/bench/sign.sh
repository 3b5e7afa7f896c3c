#!/usr/bin/env bash
# Signing benchmark: time per signature through the CryptoAPI provider against a bare libcurl
# client posting the same request bodies to the same reference service, and the cost of
# signing the same hash again. Prints a Markdown table.
#
#   tools/bench/sign.sh
#
# Builds the x86_64 programs it needs, starts the reference service (approving by itself),
# installs a certificate bound to the provider in a Wine prefix of its own
# (build/x86_64/bench-sign) and runs, REPEATS times each, alternating:
#   - benchAssinaCSP: COUNT signatures of distinct hashes with a current authorization (the
#     authorization is obtained once before, untimed);
#   - benchCurlPuro: the provider's last 50 signature requests (URL, Authorization header,
#     body, as the service recorded them) posted again until COUNT, over one kept connection,
#     and once more with a new connection per request.
# The median of each is reported; the ratio provider / bare client (kept connection) is the
# figure to read: the provider's own cost on top of the exchange with the service.
# Then COUNT signatures of one same hash: the service's request counter must show none after
# the first.
#
# Environment: COUNT (200), REPEATS (3); ORBEL_BENCH_BASELINE_CSP=PATH/NRKeyCSP.dll adds a row
# for another build of the provider (e.g. an earlier commit), measured in the same run;
# ORBEL_BUILD_LOCK=FILE takes that lock (flock) around the build; ORBEL_BENCH_NO_BUILD=1 uses
# the programs as built.
set -euo pipefail
export HOME="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_ROOT="${ORBEL_BUILD_ROOT:-$ROOT/build}"
BUILD="$BUILD_ROOT/x86_64"
COUNT="${COUNT:-200}"
REPEATS="${REPEATS:-3}"
BASELINE="${ORBEL_BENCH_BASELINE_CSP:-}"
# A run without connection reuse takes a while on a busy machine.
export ORBEL_WINE_TIMEOUT="${ORBEL_WINE_TIMEOUT:-900}"

lock=()
[ -n "${ORBEL_BUILD_LOCK:-}" ] && lock=(flock "$ORBEL_BUILD_LOCK")
if [ -n "${ORBEL_BENCH_NO_BUILD:-}" ]; then
  :
elif [ ! -f "$BUILD/build.ninja" ]; then
  "${lock[@]}" "$ROOT/tools/build.sh" x86_64 >/dev/null
else
  "${lock[@]}" cmake --build "$BUILD" --target NRKeyCSP instalaCertificado benchAssinaCSP benchCurlPuro >/dev/null
fi

STATE="$BUILD/bench-sign"
SERVICE="$BUILD/bench-sign-servico"
WORK="$STATE/trabalho"
RUN="$ROOT/tools/wine-run.sh"
mkdir -p "$STATE"
mkdir -p -m 0700 "$WORK"
trap '"$ROOT/tools/service.sh" stop "$SERVICE"; "$ROOT/tools/wine-stop.sh" "$STATE"; rm -f "$WORK/pedidos.txt"' EXIT
winpath() { echo "Z:$1" | tr '/' '\\'; }
admin() { # admin METHOD PATH [JSON]: prints the answer
  python3 - "$ROOT/servicoRef" "$SERVICE" "$@" <<'PY'
import json, sys
sys.path.insert(0, sys.argv[1])
import admin
client = admin.AdminClient(sys.argv[2])
body = json.loads(sys.argv[5]) if len(sys.argv) > 5 else None
print(json.dumps(client.call(sys.argv[3], sys.argv[4], body)))
PY
}

"$ROOT/tools/service.sh" start "$SERVICE" --demo --auto-approve >/dev/null
PORT="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$SERVICE/state.json")"
CA="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["ca_file"])' "$SERVICE/state.json")"
admin POST settings '{"polling_interval": 1, "access_token_seconds": 86400}' >/dev/null

"$RUN" "$STATE" reg add 'HKLM\SOFTWARE\Arvo\Orbel\Conex' /v CNX_ConnectTo /t REG_SZ /d "::127.0.0.1:$PORT" /f /reg:32 >/dev/null
"$RUN" "$STATE" reg add 'HKLM\SOFTWARE\Arvo\Orbel\Conex' /v CNX_CAFile /t REG_SZ /d "$(winpath "$CA")" /f /reg:32 >/dev/null
# Measured as shipped: no log file.
"$RUN" "$STATE" reg add 'HKLM\SOFTWARE\Arvo\Orbel\Log' /v LOG_Enabled /t REG_DWORD /d 0 /f /reg:32 >/dev/null
source "$ROOT/tools/csp-register.bash"
csp_register "$STATE"
use_csp() { cp "$1" "$CSP_FILE"; }
use_csp "$BUILD/NRKeyCSP/NRKeyCSP.dll"

# A new prefix has no "MY" store yet (Windows always has one); the installer opens it as existing.
"$RUN" "$STATE" reg add 'HKCU\Software\Microsoft\SystemCertificates\My\Certificates' /f >/dev/null
admin POST accounts/demo/certificates '{"subjectCN": "Bench Assinatura"}' >"$WORK/certificado.json"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); open(sys.argv[2],"w").write(d["pem"])' \
  "$WORK/certificado.json" "$WORK/certificado.pem"
SERIAL="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["serial"])' "$WORK/certificado.json")"
"$RUN" "$STATE" "$BUILD/ferramentas/instalaCertificado/instalaCertificado.exe" "$(winpath "$WORK/certificado.pem")" >/dev/null

per_ms() { tr -d '\r' | sed -n 's/.*per_ms=\([0-9.]*\).*/\1/p' | tail -1; }
provider() { # provider [--same]: per-signature milliseconds
  nice -n 10 "$RUN" "$STATE" "$BUILD/tests/bench/sign/benchAssinaCSP.exe" --serial "$SERIAL" --count "$COUNT" "$@" | per_ms
}
bare() { # bare [--no-reuse]
  nice -n 10 "$RUN" "$STATE" "$BUILD/tests/bench/sign/benchCurlPuro.exe" --connect-to "::127.0.0.1:$PORT" \
    --cafile "$(winpath "$CA")" --requests "$(winpath "$WORK/pedidos.txt")" --rounds $(((COUNT + 49) / 50)) "$@" | per_ms
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# The authorization, once (the service approves it), and the requests the bare client replays.
"$RUN" "$STATE" "$BUILD/tests/bench/sign/benchAssinaCSP.exe" --serial "$SERIAL" --count 50 >/dev/null
admin GET "requests?endpoint=signature" | python3 -c '
import json, sys
host = "https://mirex.orbelnet.example"
for r in json.load(sys.stdin):
    headers = dict((k.lower(), v) for k, v in r["headers"])
    if r["method"] == "POST" and "authorization" in headers:
        print("https://%s%s\tAuthorization: %s\t%s" % (headers.get("host", "mirex.orbelnet.example"), r["path"], headers["authorization"], r["body"]))
' >"$WORK/pedidos.txt"
[ -s "$WORK/pedidos.txt" ] || { echo "no signature request was recorded" >&2; exit 1; }

declare -a P B N L
for _ in $(seq 1 "$REPEATS"); do
  P+=("$(provider)")
  B+=("$(bare)")
  N+=("$(bare --no-reuse)")
  if [ -n "$BASELINE" ]; then
    use_csp "$BASELINE"
    L+=("$(provider)")
    use_csp "$BUILD/NRKeyCSP/NRKeyCSP.dll"
  fi
done
p="$(median "${P[@]}")"; b="$(median "${B[@]}")"; n="$(median "${N[@]}")"

# The same hash again and again: answered from the key's last result.
admin DELETE counters >/dev/null
s="$(provider --same)"
path="$(python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); from referencia import contrato; print(contrato.PATHS["signature"])' "$ROOT/servicoRef")"
sent="$(admin GET counters | python3 -c 'import json,sys; print(json.load(sys.stdin)["requests"].get(sys.argv[1], 0))' "$path")"

row() { awk -v name="$1" -v ms="$2" -v ref="$b" 'BEGIN {printf "| %s | %.2f | %.1f | %.3f |\n", name, ms, 1000 / ms, ms / ref}'; }
echo
echo "Signing, $COUNT signatures per run, median of $REPEATS runs (ms per signature; ratio to the bare client with a kept connection; target for the provider: <= 1.05)"
echo
echo "| client | ms / signature | signatures / s | ratio |"
echo "|---|---|---|---|"
row "bare libcurl client, kept connection" "$b"
row "bare libcurl client, new connection per request" "$n"
row "provider through the CryptoAPI (this build)" "$p"
[ -n "$BASELINE" ] && row "provider through the CryptoAPI ($BASELINE)" "$(median "${L[@]}")"
echo
echo "Same hash signed $COUNT times after a first signature"
echo
echo "| service requests after the first | ms / call |"
echo "|---|---|"
awk -v sent="$sent" -v ms="$s" 'BEGIN {printf "| %d | %.4f |\n", sent - 1, ms}'
