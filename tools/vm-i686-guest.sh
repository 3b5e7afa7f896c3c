#!/usr/bin/env bash
# Runs inside the virtual machine of tools/vm-i686.sh (not meant to be started by hand):
#   vm-i686-guest.sh ROOT BUILD RESULTS
# ROOT is the repository and BUILD the i686 build, both at their host paths (the root file
# system is the host's, read-only; BUILD is a tmpfs holding copies of the build's programs);
# RESULTS is a writable share on the host. 32-bit Wine runs the provider tests of the two test
# programs and the main job; each step's output and time go to RESULTS, and RESULTS/summary.txt
# and RESULTS/status (0 when everything passed) are written last.
set -uo pipefail
ROOT="$1"; BUILD="$2"; RESULTS="$3"
STEPS=" ${ORBEL_VM_STEPS:-csp core main capi} "
exec > >(tee -a "$RESULTS/guest.log") 2>&1

# The emulated CPU is slow: the limits here are generous.
# The service makes its keys there too: its admin calls get minutes, not seconds.
export ORBEL_ADMIN_TIMEOUT=300
# The 2,400 signatures of the eight-thread test take the emulated CPU far too long; the test of
# threads queued behind the dialog stays.
CSP_FILTER="${ORBEL_VM_CSP_FILTER:-*-*ThousandTimes*:*EightThreadsMakeAHundred*}"
CORE_FILTER="${ORBEL_VM_CORE_FILTER:-TNRProvider*:TNRConexTest.*:TNRTokenCacheTest.*:TNRIdentifyTest.*:TNuvra*:TCertificate*:TListCertificateTest.*:TArvoTLVTest.*:TArvoMemoryTest.*:TPlatHASHTest.*:TValueJSONTest.*:TPlatStringJSONTest.*:PlatMask.*:TLibCurlTest.*:TArvoRegeditTest.*:TLibWebInfoCipher.*:KSPFunctionTableTest.*-*ThousandLoads*}"

SUMMARY="$RESULTS/summary.txt"
: >"$SUMMARY"
failed=0
note() { echo "$*" | tee -a "$SUMMARY"; }

T0=$(date +%s)
step_start=$T0
timed() {  # timed NAME: ends the previous step's clock and starts one for NAME
  local now; now=$(date +%s)
  echo "== $1 (at $((now - T0)) s)"
  step_start=$now
}
took() { echo $(( $(date +%s) - step_start )); }

winpath() { echo "Z:$1" | tr '/' '\\'; }

echo "guest: up $(cut -d" " -f1 /proc/uptime) s, $(uname -srm), $(nproc) CPU, $(free -m | awk '/^Mem:/ { print $2 }') MiB"

timed "display and Wine prefix"
Xvfb :7 -screen 0 1024x768x24 -nolisten tcp >"$RESULTS/xvfb.log" 2>&1 &
export DISPLAY=:7
for _ in $(seq 1 120); do xdpyinfo >/dev/null 2>&1 && break; sleep 1; done
xdpyinfo >/dev/null 2>&1 || note "display: Xvfb did not start (xvfb.log)"
echo "display ready after $(took) s"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# The 32-bit programs run as on 64-bit Windows by default: a 64-bit prefix, where they get the
# 32-bit registry view and system folder (ORBEL_VM_WINEARCH=win32: a 32-bit-only prefix, with
# one registry view and no redirection).
if [ "${ORBEL_VM_WINEARCH:-win64}" = win32 ]; then
  export WINEPREFIX=/root/wine32 WINEARCH=win32
  WINE=/usr/lib/wine/wine
  WINESERVER=/usr/lib/wine/wineserver32
  VIEW32=()
else
  export WINEPREFIX=/root/wine64 WINEARCH=win64
  WINE=/usr/lib/wine/wine64
  WINESERVER=/usr/lib/wine/wineserver64
  VIEW32=(/reg:32)
fi
# On a busy host the emulated wineboot can miss Wine's own boot limit and leave a prefix that
# does not start: it gets a second attempt from nothing.
for attempt in 1 2; do
  st=0
  WINEDEBUG=err+all timeout 900 "$WINE" wineboot -i >/tmp/wineboot.log 2>&1 || st=$?
  echo "wineboot: exit $st after $(took) s (attempt $attempt)"
  [ $st -eq 0 ] && [ -f "$WINEPREFIX/system.reg" ] && break
  "$WINESERVER" -k >/dev/null 2>&1
  rm -rf "$WINEPREFIX"
done
tail -n 20 /tmp/wineboot.log
cp /tmp/wineboot.log "$RESULTS/wineboot.log"
if ! [ -f "$WINEPREFIX/system.reg" ] || ! timeout 300 "$WINE" cmd /c exit </dev/null >/dev/null 2>&1; then
  note "wine: the $WINEARCH prefix was not created (wineboot exit $st)"
  echo 1 >"$RESULTS/status"
  exit 1
fi
"$WINESERVER" -p600
timeout 300 "$WINE" cmd /c exit </dev/null >/dev/null 2>&1
note "wine: $WINEARCH prefix created in $(took) s ($("$WINE" --version))"

# wine_run LIMIT OUTPUT PROGRAM [ARGS...]: one Windows program, its output kept in a file.
wine_run() {
  local limit="$1" out="$2"; shift 2
  timeout -k 10 "$limit" "$WINE" "$@" </dev/null >"$out" 2>&1
}

# gtest_step NAME PROGRAM FILTER: runs one test program of the build and notes its counts.
gtest_step() {
  local name="$1" exe="$2" filter="$3" st=0
  timed "$name: $exe --gtest_filter=$filter"
  wine_run "${ORBEL_VM_STEP_LIMIT:-2400}" "$RESULTS/$name.txt" "$BUILD/tests/$exe" --gtest_filter="$filter" \
    --gtest_output="xml:$(winpath "$RESULTS/$name.xml")" || st=$?
  tail -n 40 "$RESULTS/$name.txt"
  local passed failedn
  # The last counts are the program's own: helper processes of some tests print theirs before.
  passed="$(grep -aoE '^\[  PASSED  \] [0-9]+' "$RESULTS/$name.txt" | grep -oE '[0-9]+$' | tail -n 1 || true)"
  failedn="$(grep -aoE '^\[  FAILED  \] [0-9]+ tests?, listed' "$RESULTS/$name.txt" | grep -oE '[0-9]+' | tail -n 1 || true)"
  note "$name: exit $st, ${passed:-0} passed, ${failedn:-0} failed, $(took) s"
  grep -aE '^\[  FAILED  \] [A-Za-z]' "$RESULTS/$name.txt" | sort -u | sed 's/^/    /' | tee -a "$SUMMARY"
  [ "$st" = 0 ] && [ -n "$passed" ] || failed=1
}

if [[ "$STEPS" == *" main "* ]]; then
  # The main job as tools/main-job.sh does it, with the i686 programs and provider.
  timed "main job"
  main_job() {
    local SERVICE="$BUILD/servicoRef-main" WORK="$BUILD/main-job" out="$RESULTS/main-job.txt"
    mkdir -p "$WORK"
    "$ROOT/tools/service.sh" start "$SERVICE" --demo --auto-approve || return 1
    local PORT CA
    PORT="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$SERVICE/state.json")"
    CA="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["ca_file"])' "$SERVICE/state.json")"
    reg() { wine_run 300 /tmp/reg.out reg add "$@" "${VIEW32[@]}" /f || { cat /tmp/reg.out; return 1; }; }
    reg 'HKLM\SOFTWARE\Arvo\Orbel\Conex' /v CNX_ConnectTo /t REG_SZ /d "::127.0.0.1:$PORT" || return 1
    reg 'HKLM\SOFTWARE\Arvo\Orbel\Conex' /v CNX_CAFile /t REG_SZ /d "$(winpath "$CA")" || return 1
    python3 "$ROOT/servicoRef/admin.py" --state "$SERVICE" certificate demo --cn "Maria Demo" >"$WORK/certificado.json" || return 1
    python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); open(sys.argv[2],"w").write(d["pem"])' \
      "$WORK/certificado.json" "$WORK/certificado.pem"
    local SERIAL
    SERIAL="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["serial"])' "$WORK/certificado.json")"
    echo "certificate serial $SERIAL" | tee -a "$out"
    # The product installed by its 32-bit installer, silently, as an administrator installs it:
    # the programs, the providers in the (32-bit) system folder and their registration.
    local INSTALLER
    INSTALLER="$(ls -t "$BUILD"/Orbel-Mirex-*-x86.exe 2>/dev/null | head -n 1)"
    [ -n "$INSTALLER" ] || { echo "no x86 installer in the build" | tee -a "$out"; return 1; }
    echo "-- $(basename "$INSTALLER") /SILENT" | tee -a "$out"
    wine_run 900 /tmp/instalador.out "$INSTALLER" /SILENT || { cat /tmp/instalador.out | tee -a "$out"; return 1; }
    # The user's certificate stores exist on Windows from the start; a fresh Wine prefix makes
    # them only when something first opens them, and the installation opens "MY" as existing.
    reg 'HKCU\Software\Microsoft\SystemCertificates\My\Certificates' || return 1
    echo "-- instalaCertificado" | tee -a "$out"
    wine_run 600 /tmp/instala.out "$BUILD/ferramentas/instalaCertificado/instalaCertificado.exe" \
      "$(winpath "$WORK/certificado.pem")" || { iconv -f CP1252 -t UTF-8 /tmp/instala.out | tee -a "$out"; return 1; }
    iconv -f CP1252 -t UTF-8 /tmp/instala.out | tee -a "$out"
    local INPUT="$ROOT/README.md"
    echo "-- assinaCSP $INPUT" | tee -a "$out"
    wine_run 900 /tmp/assina.out "$BUILD/ferramentas/assinaCSP/assinaCSP.exe" --serial "$SERIAL" \
      "$(winpath "$INPUT")" "$(winpath "$WORK/assinatura.bin")" || { iconv -f CP1252 -t UTF-8 /tmp/assina.out | tee -a "$out"; return 1; }
    iconv -f CP1252 -t UTF-8 /tmp/assina.out | tee -a "$out"
    echo "-- openssl" | tee -a "$out"
    cp "$WORK/assinatura.bin" "$RESULTS/main-job-assinatura.bin"
    openssl x509 -in "$WORK/certificado.pem" -pubkey -noout >"$WORK/chave-publica.pem"
    openssl dgst -sha256 -verify "$WORK/chave-publica.pem" -signature "$WORK/assinatura.bin" "$INPUT" 2>&1 | tee -a "$out"
    grep -q '^Verified OK' "$out"
  }
  : >"$RESULTS/main-job.txt"
  if main_job; then
    note "main job: Verified OK, $(took) s"
  else
    note "main job: FAILED, $(took) s (see main-job.txt and guest.log)"
    failed=1
  fi
fi

if [[ "$STEPS" == *" capi "* ]]; then
  # A client nobody here wrote: OpenSSL's 32-bit program, its CryptoAPI engine finding the key
  # through the main job's certificate (by its subject's name), signs the file with the i686
  # provider; the openssl command verifies it with the certificate's public key.
  timed "openssl capi"
  capi_step() {
    local WORK="$BUILD/main-job" out="$RESULTS/openssl-capi.txt" INPUT="$ROOT/README.md" CN
    [ -f "$WORK/chave-publica.pem" ] || { echo "the main job left no certificate to sign with" | tee -a "$out"; return 1; }
    CN="$(openssl x509 -in "$WORK/certificado.pem" -noout -subject -nameopt multiline | sed -n 's/^ *commonName *= //p')"
    echo "-- openssl.exe dgst -sign \"$CN\" (engine capi)" | tee -a "$out"
    OPENSSL_CONF="$(winpath "$ROOT/tests/tools/openssl-capi.cnf")" wine_run 900 /tmp/capi.out \
      "$BUILD/test-clients/openssl.exe" dgst -sha256 -engine capi -keyform engine -sign "$CN" \
      -out "$(winpath "$WORK/assinatura-capi.bin")" "$(winpath "$INPUT")" || { cat /tmp/capi.out | tee -a "$out"; return 1; }
    cat /tmp/capi.out | tee -a "$out"
    cp "$WORK/assinatura-capi.bin" "$RESULTS/openssl-capi-assinatura.bin"
    openssl dgst -sha256 -verify "$WORK/chave-publica.pem" -signature "$WORK/assinatura-capi.bin" "$INPUT" 2>&1 | tee -a "$out"
    grep -q '^Verified OK' "$out"
  }
  : >"$RESULTS/openssl-capi.txt"
  if capi_step; then
    note "openssl capi: Verified OK, $(took) s"
  else
    note "openssl capi: FAILED, $(took) s (see openssl-capi.txt)"
    failed=1
  fi
fi

# The reference service, from the host's Python, on the guest's loopback, where the test
# programs look for it (its state folder is in the build's tmpfs).
if [[ "$STEPS" == *" csp "* || "$STEPS" == *" core "* ]]; then
  timed "reference service"
  if ! "$ROOT/tools/service.sh" start "$BUILD/servicoRef" --demo --mail-sink; then
    note "service: did not start"
    failed=1
  fi
fi


[[ "$STEPS" == *" csp "* ]] && gtest_step csp nrkeycsp_tests.exe "$CSP_FILTER"
[[ "$STEPS" == *" core "* ]] && gtest_step core orbel_tests.exe "$CORE_FILTER"

"$WINESERVER" -k >/dev/null 2>&1
note "guest total: $(( $(date +%s) - T0 )) s"
echo "$failed" >"$RESULTS/status"
exit "$failed"
