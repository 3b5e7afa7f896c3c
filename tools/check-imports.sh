#!/usr/bin/env bash
# Checks that every Windows program and library of a build imports only DLLs that
# Windows itself provides (no compiler runtime, no OpenSSL or libcurl DLLs). Wine prefixes that
# tests and benchmarks leave in the build (their drive_c) are not ours and are skipped.
#   tools/check-imports.sh OBJDUMP BUILD_DIR
set -euo pipefail
OBJDUMP="$1"; BUILD="$2"
ALLOWED='^(kernel32|user32|gdi32|advapi32|crypt32|ws2_32|bcrypt|ncrypt|ole32|oleaut32|oleacc|shell32|comctl32|comdlg32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+|rpcrt4|secur32|wldap32|normaliz|iphlpapi|version|shlwapi|userenv|winmm|ntdll|imm32|uxtheme|winspool\.drv|dbghelp|mswsock|dnsapi|setupapi|cfgmgr32|wintrust)(\.dll)?$'
mapfile -t files < <(find "$BUILD" -type f \( -name '*.exe' -o -name '*.dll' \) -not -path '*/wine/*' -not -path '*/drive_c/*' -not -path '*/CMakeFiles/*' | sort)
if [ ${#files[@]} -eq 0 ]; then echo "no Windows binaries under $BUILD"; exit 1; fi
bad=0
for f in "${files[@]}"; do
  while read -r dll; do
    lower="$(echo "$dll" | tr 'A-Z' 'a-z')"
    if ! [[ "$lower" =~ $ALLOWED ]]; then
      echo "FAIL: $(basename "$f") imports $dll"; bad=1
    fi
  done < <("$OBJDUMP" -p "$f" | sed -n 's/^[[:space:]]*DLL Name: //p')
  echo "checked $(basename "$f")"
done
exit $bad
