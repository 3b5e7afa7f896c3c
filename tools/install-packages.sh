#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when they are all present.
set -euo pipefail

PACKAGES=(
  cmake ninja-build make perl pkg-config xz-utils ca-certificates
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-tools binutils-mingw-w64
  wine wine64 xvfb xauth x11-utils xdotool imagemagick
  googletest dpkg-dev openssl python3 zbar-tools
  clang-14 libclang-rt-14-dev llvm-14 libssl-dev nsis osslsigncode
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# The dependency build fetches Debian source packages: make sure a deb-src entry exists.
ensure_deb_src() {
  if apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -q '^Sources$'; then
    return 0
  fi
  local f=/etc/apt/sources.list.d/orbel-deb-src.sources
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$f" >/dev/null
  else
    grep -E '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' | $SUDO tee /etc/apt/sources.list.d/orbel-deb-src.list >/dev/null
  fi
  echo "updated" > /dev/null
  NEED_UPDATE=1
}

NEED_UPDATE=0
ensure_deb_src
if [ ${#missing[@]} -gt 0 ] || [ "$NEED_UPDATE" = 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
