#!/usr/bin/env bash
# Checks the export table of a Windows library against the names of its .def file: exactly
# those names, undecorated (no "@n" stdcall suffix, no leading underscore).
#   tools/check-exports.sh OBJDUMP LIBRARY.dll LIBRARY.def
set -euo pipefail
OBJDUMP="$1"; DLL="$2"; DEF="$3"
expected="$(sed -n '/^EXPORTS/,$p' "$DEF" | sed '1d; s/;.*//; s/^[[:space:]]*//; s/[[:space:]].*$//' | sed '/^$/d' | sort)"
actual="$("$OBJDUMP" -p "$DLL" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
  | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)"
if [ -z "$actual" ]; then echo "FAIL: $(basename "$DLL") exports nothing"; exit 1; fi
if [ "$expected" != "$actual" ]; then
  echo "FAIL: $(basename "$DLL") exports differ from $(basename "$DEF")"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "$(basename "$DLL"): $(echo "$actual" | wc -l) exports, as $(basename "$DEF") names them"
