#!/usr/bin/env bash
# Checks that a Windows library exports exactly the given names, by name and without any
# decoration (no "@N" stdcall suffix, no leading underscore), and nothing else.
#   tools/check-exports.sh OBJDUMP LIBRARY NAME...
set -euo pipefail
OBJDUMP="$1"; LIB="$2"; shift 2
[ -f "$LIB" ] || { echo "FAIL: no library $LIB"; exit 1; }
# The names of the export name table of "objdump -p": the last field of its "[  N]" lines.
actual="$("$OBJDUMP" -p "$LIB" | awk '/^\[Ordinal\/Name Pointer\] Table/ {t=1; next} t && /^[[:space:]]*\[/ {print $NF; next} t {t=0}' | sort)"
expected="$(printf '%s\n' "$@" | sort)"
if [ "$actual" != "$expected" ]; then
  echo "FAIL: $(basename "$LIB") exports:"; echo "${actual:-(nothing)}"
  echo "expected:"; echo "$expected"
  exit 1
fi
echo "checked $(basename "$LIB"): $(echo $actual)"
