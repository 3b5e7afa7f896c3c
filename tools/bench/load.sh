#!/usr/bin/env bash
# Loading the CryptoAPI provider library and its first session against the size of the user's
# "MY" store: with 1, 10, 100 and 1000 certificates there (one of them ours, bound to the
# provider; the others self-signed, generated), the median over several runs of
#   - LoadLibrary of the registered library, to its return;
#   - the first CryptAcquireContext of our container through advapi32 (the provider then reads
#     the store);
#   - the reference: a bare walk over the same store in a program of its own (open it, every
#     certificate and its key-provider property), the least any reader of the store pays.
# Each run is a new process, so every call is the first of its process.
#   tools/bench/load.sh            (ORBEL_BENCH_RUNS runs per size, 5 by default;
#                                  ORBEL_BENCH_BUILT=1 skips the build)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/comum.bash"
RUNS="${ORBEL_BENCH_RUNS:-5}"
SIZES=(1 10 100 1000)

bench_build benchLoad NRKeyCSP instalaCertificado
trap '"$ROOT/tools/wine-stop.sh" "$BENCH_STATE"' EXIT
LOAD="$BUILD/tests/bench/load/benchLoad.exe"
bench_run "$LOAD" register "$(winpath "$BUILD/NRKeyCSP/NRKeyCSP.dll")"
# The benchmarks' prefix: its store holds what the other benchmarks installed; start empty.
bench_run reg delete 'HKCU\Software\Microsoft\SystemCertificates\My\Certificates' /f >/dev/null 2>&1 || true
bench_run reg add 'HKLM\SOFTWARE\Arvo\Orbel\Log' /v LOG_Enabled /t REG_DWORD /d 0 /f /reg:32 >/dev/null
# Our certificate: a user certificate of the test PKI, installed as the desktop program installs
# the service's certificates.
SERIAL="$(bench_run "$BUILD/ferramentas/instalaCertificado/instalaCertificado.exe" \
  "$(winpath "$ROOT/tests/fixtures/pki/ee2048.pem")" | iconv -f CP1252 -t UTF-8 | sed -n 's/^Certificado \([0-9A-F]*\) .*/\1/p')"
[ -n "$SERIAL" ] || { echo "load.sh: our certificate was not installed" >&2; exit 1; }

results="$(mktemp)"
trap 'rm -f "$results"; bench_run "$LOAD" clear >/dev/null 2>&1 || true; "$ROOT/tools/wine-stop.sh" "$BENCH_STATE"' EXIT
for size in "${SIZES[@]}"; do
  bench_run "$LOAD" fill "$((size - 1))" >/dev/null
  for _ in $(seq 1 "$RUNS"); do
    echo "$size $(bench_run "$LOAD" acquire "$SERIAL")" >>"$results"
    echo "$size $(bench_run "$LOAD" enum)" >>"$results"
  done
done

python3 - "$results" "$RUNS" <<'PYEOF'
import collections, statistics, sys
rows = collections.defaultdict(lambda: collections.defaultdict(list))
for line in open(sys.argv[1]):
    size, *fields = line.split()
    for f in fields:
        k, v = f.split("=")
        rows[int(size)][k].append(float(v))
print("\nProvider library load and first session, median of %s runs per size (ms)\n" % sys.argv[2])
print("| certificates in MY (bound to a provider) | LoadLibrary | first CryptAcquireContext | per certificate | × previous size | bare store walk (reference) | acquire ÷ walk |")
print("|---:|---:|---:|---:|---:|---:|---:|")
prev = None
worst = 0.0
for size in sorted(rows):
    r = rows[size]
    if r["certificates"] and int(statistics.median(r["certificates"])) != size:
        sys.exit("the store holds %d certificates, not %d" % (statistics.median(r["certificates"]), size))
    load, acq, walk = (statistics.median(r[k]) for k in ("load_ms", "acquire_ms", "enum_ms"))
    growth = "—" if prev is None else "%.2f (size ×%d)" % (acq / prev[1], size // prev[0])
    bound = int(statistics.median(r["with_provider"]))
    print("| %d (%d) | %.2f | %.2f | %.3f | %s | %.2f | %.2f |" % (size, bound, load, acq, acq / size, growth, walk, acq / walk))
    prev = (size, acq)
PYEOF
