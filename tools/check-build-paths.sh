#!/usr/bin/env bash
# Checks that no Windows program or library of a build carries a folder of the build machine:
# the given folders (dependency prefix, source tree, build tree), any folder of the dependency
# cache or its builds ("orbel-deps"), and the Unix default folders where OpenSSL and libcurl
# look for a configuration, modules or CA certificates ("/etc/ssl", "/usr/local/ssl", ...).
# Under Windows such a path names a folder on the current drive, which any local user may
# create, and what a library reads from there runs inside the signing application.
#   tools/check-build-paths.sh BUILD_DIR [FORBIDDEN_FOLDER...]
# Narrow and UTF-16 texts are both searched. The test programs (BUILD_DIR/tests) are not
# shipped and find their fixtures through the source tree: they are left out.
set -euo pipefail
BUILD="${1:?build folder}"; shift
STRINGS="${STRINGS:-strings}"

UNIX_DEFAULTS='/etc/(ssl|pki|tls|openssl|ca-certificates)([/"]|$)|/usr/(local/)?([A-Za-z0-9_.-]+/){0,2}(ssl|openssl|pki|curl|ca-certificates|engines[^/"]*|ossl-modules)([/"]|$)|curl-ca-bundle\.crt'

patterns="$(mktemp)"
trap 'rm -f "$patterns"' EXIT
echo "orbel-deps" >"$patterns"
for folder in "$@"; do
  folder="${folder%/}"
  [ -n "$folder" ] && printf '%s\n' "$folder" >>"$patterns"
done

mapfile -t files < <(find "$BUILD" -type f \( -iname '*.exe' -o -iname '*.dll' \) -not -path '*/wine/*' \
  -not -path '*/CMakeFiles/*' -not -path "${BUILD%/}/tests/*" | sort)
if [ ${#files[@]} -eq 0 ]; then echo "no Windows binaries under $BUILD"; exit 1; fi
bad=0
for f in "${files[@]}"; do
  texts="$("$STRINGS" -a -n 5 "$f"; "$STRINGS" -a -n 5 -e l "$f")"
  found="$({ grep -F -f "$patterns" <<<"$texts" || true; grep -E "$UNIX_DEFAULTS" <<<"$texts" || true; } | sort -u)"
  if [ -n "$found" ]; then
    echo "FAIL: ${f#"${BUILD%/}/"} carries a path of the build machine:"
    sed 's/^/    /' <<<"$found"
    bad=1
  fi
  echo "checked ${f#"${BUILD%/}/"}"
done
exit $bad
