#!/usr/bin/env bash
# Runs the shipped 32-bit (i686) build where 32-bit code can run: a small qemu virtual machine
# with a software CPU, booting the Debian kernel with this machine's own root file system
# mounted read-only over 9p, in which 32-bit Wine runs the i686 provider tests and the i686
# main job (tools/vm-i686-guest.sh does the work inside).
#
#   tools/vm-i686.sh            installs what is missing, builds i686, boots the VM, runs it all
#   tools/vm-i686.sh --shell    the same VM, but a busybox shell instead of the run (to look around)
#
# The results (test output, gtest XML, the main job's output, the guest's log and console) go to
# build/i686/vm/results/; a summary is printed at the end. The exit status is non-zero when
# anything failed there or the VM did not finish.
#
# Settings: ORBEL_VM_MEMORY (MiB, 3072), ORBEL_VM_CPUS (2), ORBEL_VM_TIMEOUT (seconds, 3600),
# ORBEL_VM_CSP_FILTER / ORBEL_VM_CORE_FILTER (gtest filters of the two test programs),
# ORBEL_VM_STEPS (which of "csp core main capi" to run; "boot" only starts the guest and Wine;
# "capi" signs with OpenSSL's program through the main job's certificate, after "main"),
# ORBEL_VM_WINEARCH (win64, the 32-bit programs under WoW64 as on 64-bit Windows; or win32),
# ORBEL_VM_SKIP_BUILD=1 (use the i686 build as it is), ORBEL_BUILD_LOCK (a lock file taken
# around the build, for machines shared by several builds).
# The emulated CPU is slow and busy: the VM runs at low priority (nice 10).
set -euo pipefail
export HOME="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_ROOT="${ORBEL_BUILD_ROOT:-$ROOT/build}"
BUILD="$BUILD_ROOT/i686"
VMDIR="$BUILD/vm"
RESULTS="$VMDIR/results"
MODE=run
[ "${1:-}" = --shell ] && MODE=shell

START=$(date +%s)
phase_start=$START
phase() {
  local now; now=$(date +%s)
  [ -n "${phase_name:-}" ] && printf '   (%s: %d s)\n' "$phase_name" $((now - phase_start))
  phase_name="$1"; phase_start=$now
  [ -n "$1" ] && echo "== $1"
  return 0
}

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

phase "packages"
# The VM (qemu, a Debian kernel, busybox for its first program) and 32-bit Wine, which can be
# installed here even where this machine cannot run it: the VM runs it from this root.
"$ROOT/tools/install-packages.sh"
missing=()
for p in qemu-system-x86 linux-image-amd64 busybox-static; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q \
    --no-install-recommends "${missing[@]}"
fi
if ! installed wine32:i386; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends wine32:i386
fi

if [ "${ORBEL_VM_SKIP_BUILD:-0}" != 1 ]; then
  phase "i686 build"
  "$ROOT/tools/build-deps.sh"
  if [ -n "${ORBEL_BUILD_LOCK:-}" ]; then
    flock "$ORBEL_BUILD_LOCK" "$ROOT/tools/build.sh" i686
    flock "$ORBEL_BUILD_LOCK" "$ROOT/tools/build-test-clients.sh" i686
  else
    "$ROOT/tools/build.sh" i686
    "$ROOT/tools/build-test-clients.sh" i686
  fi
fi
# OpenSSL's 32-bit program (tools/build-test-clients.sh i686) joins the build's programs,
# copied into the guest with them.
CLIENT_EXE="$("$ROOT/tools/build-test-clients.sh" --prefix i686)/bin/openssl.exe"
if [ -f "$CLIENT_EXE" ]; then
  mkdir -p "$BUILD/test-clients"
  cp "$CLIENT_EXE" "$BUILD/test-clients/openssl.exe"
fi
for f in tests/orbel_tests.exe tests/nrkeycsp_tests.exe NRKeyCSP/NRKeyCSP.dll \
         ferramentas/instalaCertificado/instalaCertificado.exe ferramentas/assinaCSP/assinaCSP.exe \
         test-clients/openssl.exe; do
  [ -f "$BUILD/$f" ] || { echo "vm-i686.sh: $BUILD/$f is missing (build i686 first)" >&2; exit 1; }
done

phase "initramfs"
# The newest Debian kernel installed here, and the modules the guest needs before its root
# is mounted: virtio over PCI and the 9p file system.
KVER="$(cd /lib/modules && ls -d *-amd64 2>/dev/null | sort -V | tail -n 1)"
KERNEL="/boot/vmlinuz-$KVER"
[ -n "$KVER" ] && [ -f "$KERNEL" ] || { echo "vm-i686.sh: no Debian amd64 kernel in /boot" >&2; exit 1; }
rm -rf "$VMDIR/initramfs" "$RESULTS"
mkdir -p "$VMDIR/initramfs"/{bin,proc,sys,dev,newroot,stage,mods} "$RESULTS"
IRD="$VMDIR/initramfs"
cp /bin/busybox "$IRD/bin/busybox"
: >"$IRD/modules.list"
for m in virtio_pci 9pnet_virtio 9p; do
  modprobe -S "$KVER" --show-depends "$m" | awk '$1 == "insmod" { print $2 }'
done | awk '!seen[$0]++' | while read -r ko; do
  cp "$ko" "$IRD/mods/"
  basename "$ko" >>"$IRD/modules.list"
done
# The build's programs and libraries with their digests: the guest copies them and checks the copies.
(cd "$BUILD" && find . -path ./vm -prune -o \( -name '*.exe' -o -name '*.dll' \) -print0 | xargs -0 sha256sum) \
  >"$IRD/build.sha256"
cat >"$IRD/orbel.env" <<EOF
ORBEL_ROOT='$ROOT'
ORBEL_BUILD='$BUILD'
ORBEL_RESULTS='$RESULTS'
ORBEL_MODE='$MODE'
ORBEL_VM_CSP_FILTER='${ORBEL_VM_CSP_FILTER:-}'
ORBEL_VM_CORE_FILTER='${ORBEL_VM_CORE_FILTER:-}'
ORBEL_VM_STEPS='${ORBEL_VM_STEPS:-csp core main capi}'
ORBEL_VM_WINEARCH='${ORBEL_VM_WINEARCH:-win64}'
EOF
cat >"$IRD/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
. /orbel.env
for m in $(cat /modules.list); do insmod "/mods/$m" || echo "init: insmod $m failed"; done
# This machine's root, read-only; the guest's own writable places over it.
# Cached: nothing there changes while the guest runs, and the emulated CPU pays for every lookup.
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose,ro hostroot /newroot || exec sh
for d in proc sys dev tmp run root var/tmp; do [ -d "/newroot/$d" ] || echo "init: /$d missing on the host root"; done
# The i686 build folder becomes a tmpfs holding copies of its programs and libraries: large
# Windows images read straight from 9p came out with pages of zeros. The service's state
# folders and the main job's work folder are then writable at the paths the tests know.
mount -t tmpfs -o mode=0755 tmpfs /stage
while read -r sum f; do
  mkdir -p "/stage/${f%/*}" && cp "/newroot$ORBEL_BUILD/$f" "/stage/$f" || echo "init: copying $f failed"
done </build.sha256
(cd /stage && sha256sum -c -s /build.sha256) || echo "init: the copies of the build's programs differ from the build"
mkdir -p /stage/vm/results
mount -t proc proc /newroot/proc
mount -t sysfs sys /newroot/sys
mount -t devtmpfs dev /newroot/dev
mkdir -p /newroot/dev/pts /newroot/dev/shm
ln -sf /proc/self/fd /newroot/dev/fd
ln -sf /proc/self/fd/0 /newroot/dev/stdin
ln -sf /proc/self/fd/1 /newroot/dev/stdout
ln -sf /proc/self/fd/2 /newroot/dev/stderr
mount -t devpts devpts /newroot/dev/pts
mount -t tmpfs -o mode=1777 tmpfs /newroot/dev/shm
mount -t tmpfs -o mode=1777 tmpfs /newroot/tmp
mount -t tmpfs -o mode=1777 tmpfs /newroot/var/tmp
mount -t tmpfs -o mode=0755 tmpfs /newroot/run
mount -t tmpfs -o mode=0700 tmpfs /newroot/root
# The X server writes its compiled keyboard maps there.
[ -d /newroot/var/lib/xkb ] && mount -t tmpfs -o mode=0755 tmpfs /newroot/var/lib/xkb
mkdir -p "/newroot$ORBEL_BUILD" 2>/dev/null
mount --move /stage "/newroot$ORBEL_BUILD"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 results "/newroot$ORBEL_RESULTS" \
  || echo "init: the results share did not mount"
ip link set lo up
if [ "$ORBEL_MODE" = shell ]; then
  echo "init: the host root is at /newroot (chroot /newroot /bin/bash); exit to power off"
  setsid cttyhack sh
else
  chroot /newroot /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 ORBEL_VM_CSP_FILTER="$ORBEL_VM_CSP_FILTER" ORBEL_VM_CORE_FILTER="$ORBEL_VM_CORE_FILTER" ORBEL_VM_STEPS="$ORBEL_VM_STEPS" \
    ORBEL_VM_WINEARCH="$ORBEL_VM_WINEARCH" /bin/bash "$ORBEL_ROOT/tools/vm-i686-guest.sh" "$ORBEL_ROOT" "$ORBEL_BUILD" "$ORBEL_RESULTS"
  echo "init: the guest's run ended with status $?"
fi
sync
umount "/newroot$ORBEL_RESULTS" 2>/dev/null
echo o >/proc/sysrq-trigger
sleep 10
EOF
chmod +x "$IRD/init"
(cd "$IRD" && find . | cpio -o -H newc --quiet) | gzip -1 >"$VMDIR/initramfs.gz"

phase "VM"
# A software CPU (this machine may offer no virtualisation); SMAP off, or the guest kernel
# faults on 32-bit Wine's way back from the kernel.
QEMU=(qemu-system-x86_64 -accel tcg -cpu max,-smap -m "${ORBEL_VM_MEMORY:-3072}" -smp "${ORBEL_VM_CPUS:-2}"
  -kernel "$KERNEL" -initrd "$VMDIR/initramfs.gz"
  -append "console=ttyS0 quiet loglevel=4 panic=-1 rdinit=/init"
  -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap"
  -virtfs "local,path=$RESULTS,mount_tag=results,security_model=none,multidevs=remap"
  -nic none -display none -monitor none -serial stdio -no-reboot)
status=0
if [ "$MODE" = shell ]; then
  nice -n 10 "${QEMU[@]}" || status=$?
  exit $status
fi
nice -n 10 timeout -k 10 "${ORBEL_VM_TIMEOUT:-3600}" "${QEMU[@]}" </dev/null 2>&1 \
  | tee "$VMDIR/console.log" || status=$?
cp "$VMDIR/console.log" "$RESULTS/console.log" 2>/dev/null || true
phase ""

echo
echo "== the i686 build in the VM: summary (build/i686/vm/results/summary.txt)"
if [ -f "$RESULTS/summary.txt" ]; then
  cat "$RESULTS/summary.txt"
else
  echo "no summary: the guest did not finish (see $VMDIR/console.log)"
  status=1
fi
echo "whole command: $(( $(date +%s) - START )) s"
[ -f "$RESULTS/status" ] && [ "$(cat "$RESULTS/status")" = 0 ] || status=1
exit $status
