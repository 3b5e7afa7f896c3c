# Registers the CryptoAPI provider in a Wine prefix as Windows reads it: the library in the
# system folder under the edition's file name, and its entry under the providers' key of the
# 64-bit registry view naming it by its full path there. Sourced by the scripts that sign
# through advapi32 without the desktop program's registration.
#
#   source tools/csp-register.bash
#   csp_register STATE [LIBRARY]     (without LIBRARY only the entry: the library comes later,
#                                      copied to CSP_FILE)
CSP_NAME="Arvo Base Cryptographic Provider - Mirex"
CSP_DLL="Arvo_NRCSP_Mirex.dll"

csp_register() {
  local state="$1" library="${2:-}"
  local run key
  run="$(dirname "${BASH_SOURCE[0]}")/wine-run.sh"
  key="HKLM\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\$CSP_NAME"
  CSP_FILE="$state/prefix/drive_c/windows/system32/$CSP_DLL"
  if [ -n "$library" ]; then cp "$library" "$CSP_FILE"; fi
  "$run" "$state" reg add "$key" /v Type /t REG_DWORD /d 1 /f /reg:64 >/dev/null
  "$run" "$state" reg add "$key" /v SigInFile /t REG_DWORD /d 0 /f /reg:64 >/dev/null
  "$run" "$state" reg add "$key" /v "Image Path" /t REG_SZ /d "%SystemRoot%\\System32\\$CSP_DLL" /f /reg:64 \
    >/dev/null
}
