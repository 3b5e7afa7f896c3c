# Shared by the installer's tests (sourced): a Wine prefix of the test's own, made anew for
# every run, and what the tests do in it. The sourcing script sets BUILD and NAME first.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
STATE="$BUILD/instalador-teste-$NAME/wine"
WORK="$BUILD/instalador-teste-$NAME/work"
SERVICE="$BUILD/servicoRef"
RUN="$ROOT/tools/wine-run.sh"
ADMIN=(python3 "$ROOT/servicoRef/admin.py" --state "$SERVICE")
APOIO="$BUILD/tests/instaladorApoio.exe"
PROGRAMS='C:\Program Files\Arvo\Orbel'
DRIVE="$STATE/prefix/drive_c"
CONFIG='HKLM\SOFTWARE\Arvo\Orbel'
CSP_KEY='HKLM\SOFTWARE\Microsoft\Cryptography\Defaults\Provider\Arvo Base Cryptographic Provider - Mirex'
RUN_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
UNINSTALL='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Arvo Orbel'
PENDING_KEY='HKLM\System\CurrentControlSet\Control\Session Manager'
# The files an installation writes, under drive_c.
INSTALLED=("Program Files/Arvo/Orbel/NRKeyDesktop.exe" "Program Files/Arvo/Orbel/NRKeyUpdate.exe"
  "Program Files/Arvo/Orbel/Desinstalar.exe"
  windows/system32/Arvo_NRCSP_Mirex.dll windows/system32/Arvo_NRKSP_Mirex.dll
  windows/syswow64/Arvo_NRCSP_Mirex.dll windows/syswow64/Arvo_NRKSP_Mirex.dll)

# A command that ends the test by failing says which one it was.
set -E
trap 'echo "FAIL: ${BASH_SOURCE[0]##*/}:$LINENO: $BASH_COMMAND (exit $?)" >&2' ERR

winpath() { echo "Z:$1" | tr '/' '\\'; }
json() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$1" "$2"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
# reg query's value of NAME under KEY in VIEW (32 or 64), empty when absent.
regvalue() {
  "$RUN" "$STATE" reg query "$1" /v "$2" "/reg:$3" 2>/dev/null | tr -d '\r' |
    awk -v n="$2" '{ if (index($0, "    " n "    ") == 1) { sub("^    " n "    [A-Z_]+    ", ""); print } }' || true
}
expect_value() { # KEY NAME VIEW EXPECTED
  local got
  got="$(regvalue "$1" "$2" "$3")"
  [ "$got" = "$4" ] || fail "$1\\$2 (view $3) is [$got], expected [$4]"
}
key_exists() { "$RUN" "$STATE" reg query "$1" "/reg:$2" >/dev/null 2>&1; }
# 0 when the program or library under drive_c is in use (it cannot be opened for writing).
in_use() { "$RUN" "$STATE" "$APOIO" emuso "$(winpath "$DRIVE/$1")" >/dev/null 2>&1; }
# An installer or uninstaller, silently; its whole exit code (3010 too) in $status.
run_silent() {
  local program="$1"
  shift
  case "$program" in /*) program="$(winpath "$program")" ;; esac
  status="$("$RUN" "$STATE" "$APOIO" executa "$program" "$@" | tr -d '\r' | tail -n 1)" || true
  [ -n "$status" ] || fail "$program could not be run"
}
# The quiet uninstallation as Windows runs it, but waited for: a copy of the uninstaller,
# outside the folder it removes, told where the installation is.
uninstall() {
  cp "$DRIVE/Program Files/Arvo/Orbel/Desinstalar.exe" "$WORK/desinstalar.exe"
  run_silent "$(winpath "$WORK/desinstalar.exe")" /S "_?=$PROGRAMS"
}

cleanup() {
  "$RUN" "$STATE" "$PROGRAMS\\NRKeyUpdate.exe" UNINSTALL >/dev/null 2>&1 || true
  "$ROOT/tools/wine-stop.sh" "$STATE" >/dev/null 2>&1 || true
  "${ADMIN[@]}" settings default_outcome=pending >/dev/null 2>&1 || true
}
trap cleanup EXIT

# A new prefix for every run: nothing of an earlier installation may help this one.
new_prefix() {
  "$ROOT/tools/wine-stop.sh" "$STATE" >/dev/null 2>&1 || true
  rm -rf "$BUILD/instalador-teste-$NAME"
  mkdir -p "$WORK"
}

# The installed programs talk to the test run's service (ctest's fixture), which approves at once.
use_service() {
  "$RUN" "$STATE" reg add "$CONFIG\\Conex" /v CNX_ConnectTo /t REG_SZ \
    /d "::127.0.0.1:$(json "$SERVICE/state.json" port)" /f /reg:32 >/dev/null
  "$RUN" "$STATE" reg add "$CONFIG\\Conex" /v CNX_CAFile /t REG_SZ \
    /d "$(winpath "$(json "$SERVICE/state.json" ca_file)")" /f /reg:32 >/dev/null
  "${ADMIN[@]}" settings polling_interval=0 default_outcome=approve >/dev/null
}

# A new certificate of the user from the service, in $WORK/certificado.pem; its serial in $SERIAL.
new_certificate() {
  "${ADMIN[@]}" certificate demo --cn "Instalador Teste" >"$WORK/certificado.json"
  python3 -c 'import json,sys; open(sys.argv[2],"w").write(json.load(open(sys.argv[1]))["pem"])' \
    "$WORK/certificado.json" "$WORK/certificado.pem"
  SERIAL="$(json "$WORK/certificado.json" serial)"
  openssl x509 -in "$WORK/certificado.pem" -pubkey -noout >"$WORK/chave-publica.pem"
  printf 'documento assinado pelo provedor instalado\n' >"$WORK/documento.txt"
}

# Installs the certificate (and the authorities given as PEM files) as the desktop program does.
install_certificate() {
  local args=("$(winpath "$WORK/certificado.pem")") a
  for a in "$@"; do args+=("$(winpath "$a")"); done
  "$RUN" "$STATE" "$BUILD/ferramentas/instalaCertificado/instalaCertificado.exe" "${args[@]}" >/dev/null
}

verify() { # SIGNATURE: checks it over the document with the certificate's key
  openssl dgst -sha256 -verify "$WORK/chave-publica.pem" -signature "$1" "$WORK/documento.txt" >/dev/null \
    || fail "the signature $1 does not verify"
}

# An ordinary CryptoAPI program signs the document through the installed provider.
sign_and_verify() { # SIGNATURE_NAME
  rm -f "$WORK/$1"
  "$RUN" "$STATE" "$BUILD/ferramentas/assinaCSP/assinaCSP.exe" --serial "$SERIAL" \
    "$(winpath "$WORK/documento.txt")" "$(winpath "$WORK/$1")" >/dev/null || fail "signing ($1) failed"
  verify "$WORK/$1"
}

# The files of INSTALLED that exist (none: empty).
present_files() { local f; for f in "${INSTALLED[@]}"; do [ ! -e "$DRIVE/$f" ] || echo "$f"; done; }
# Old copies and pending replacements next to the installed files.
leftovers() {
  local f
  for f in "${INSTALLED[@]}"; do
    compgen -G "$DRIVE/$f.*.old" || true
    compgen -G "$DRIVE/$f.*.new" || true
  done
}
