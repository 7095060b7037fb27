#!/usr/bin/env bash
# Prepares what the test guest boots: Debian's current kernel (from its package, never the host's
# /boot), an initramfs of busybox and the modules the scenarios load, and the laptop's ACPI table.
#   tests/guest/prepare.sh [OUTDIR]
# Idempotent: a complete OUTDIR for the same kernel and the same sources is left as it is.
# Prints OUTDIR on success.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-${CORVANE_GUEST_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane-guest}}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# A machine without the tools skips the guest tests (77), unless they are required (CI).
missing() {
  echo "prepare: $1 (scripts/setup.sh installs it); no guest to test in" >&2
  [ "${CORVANE_GUEST_REQUIRED:-0}" = 1 ] && exit 1
  exit 77
}
for tool in apt-get apt-cache dpkg depmod modprobe iasl cpio flock; do
  command -v "$tool" >/dev/null || missing "$tool is missing"
done
busybox=/bin/busybox
if ! "$busybox" --list 2>/dev/null | grep -qx insmod || ldd "$busybox" >/dev/null 2>&1; then
  missing "a static busybox is needed at $busybox (package busybox-static)"
fi

# One preparation at a time per folder: parallel test runs share it.
exec 9>"$out/.lock"
flock 9

# The kernel apt offers now: the one the metapackage depends on.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1
}
pkg="$(kernel_package)"
if [ -z "$pkg" ]; then
  apt-get update -q >&2
  pkg="$(kernel_package)"
fi
[ -n "$pkg" ] || { echo "prepare: apt offers no linux-image-amd64 kernel" >&2; exit 1; }
version="${pkg#linux-image-}"

# The stamp names the kernel and the sources the artefacts were made from.
stamp="$version $(cat "$here/prepare.sh" "$here/init" "$here/laptop.asl" "$here/nic.asl" | sha256sum | cut -c1-16)"
if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$stamp" ] &&
   [ -f "$out/vmlinuz" ] && [ -f "$out/initramfs.cpio" ] && [ -f "$out/laptop.aml" ] && [ -f "$out/nic.aml" ]; then
  echo "$out"
  exit 0
fi
rm -f "$out/stamp"

work="$(mktemp -d "$out/.work.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The kernel package, unpacked into the work folder only.
(cd "$work" && apt-get download -q "$pkg" 2>&1 | grep -v 'unsandboxed' >&2) || true
deb="$(ls "$work"/"$pkg"_*.deb 2>/dev/null | head -n 1 || true)"
[ -n "$deb" ] || { echo "prepare: apt-get download $pkg failed" >&2; exit 1; }
dpkg -x "$deb" "$work/kernel"
depmod -b "$work/kernel" "$version"

# The initramfs: busybox, its applets as links, the init, and the modules of each group in the
# order they load (each group's file lists module paths and parameters, dependencies first).
root="$work/initramfs"
mkdir -p "$root"/{bin,dev,proc,sys,run,tmp,mnt,job,lower,rw,newroot,modules}
cp "$busybox" "$root/bin/busybox"
for applet in $("$busybox" --list); do
  [ "$applet" = busybox ] || ln -sf busybox "$root/bin/$applet"
done
ln -s bin "$root/sbin"
install -m 0755 "$here/init" "$root/init"

declare -A copied=()
group() {
  local name="$1"; shift
  local list="$root/modules/$name.list"
  : >"$list"
  local spec module params line path base
  for spec in "$@"; do
    module="${spec%% *}"
    params=""
    [ "$spec" = "$module" ] || params="${spec#* }"
    while read -r line; do
      case "$line" in
        insmod\ *) ;;
        builtin\ *) continue ;;
        *) continue ;;
      esac
      path="$(awk '{print $2}' <<<"$line")"
      base="$(basename "$path")"
      if [ -z "${copied[$base]:-}" ]; then
        cp "$path" "$root/modules/$base"
        copied[$base]=1
      fi
      if ! grep -q "^$base\( \|$\)" "$list"; then
        if [ "$(basename "$base" .ko)" = "$(tr - _ <<<"$module")" ] || [ "$(basename "$base" .ko)" = "$module" ]; then
          echo "$base $params" >>"$list"
        else
          echo "$base" >>"$list"
        fi
      fi
    done < <(modprobe -d "$work/kernel" -S "$version" --show-depends "$module")
  done
}
group base virtio_pci 9pnet_virtio 9p overlay
group laptop "battery cache_time=0" ac button "thinkpad_acpi force_load=1"
group radios mac80211_hwsim
group balloon virtio_balloon
group console virtio_console
group ethernet e1000e
for name in base laptop radios balloon console ethernet; do
  [ -s "$root/modules/$name.list" ] || { echo "prepare: no modules found for $name" >&2; exit 1; }
done

(cd "$root" && find . -print0 | LC_ALL=C sort -z | cpio --null -o -H newc --quiet) >"$work/initramfs.cpio"
for table in laptop nic; do
  iasl -p "$work/$table" "$here/$table.asl" >"$work/iasl.log" 2>&1 ||
    { cat "$work/iasl.log" >&2; echo "prepare: the ACPI table $table did not compile" >&2; exit 1; }
done

cp "$work/kernel/boot/vmlinuz-$version" "$out/vmlinuz"
# The kernel unpacked once here: QEMU boots its ELF through the PVH entry, sparing the guest an
# emulated xz decompression on every boot (about 3 s of 8 under TCG). Where that fails, the
# runner boots the compressed image.
rm -f "$out/vmlinux"
/usr/bin/python3 - "$out/vmlinuz" "$work/vmlinux" <<'EOF_PY' && mv "$work/vmlinux" "$out/vmlinux" || true
import lzma, sys
image = open(sys.argv[1], "rb").read()
start = image.find(b"\xfd7zXZ\x00")
if start < 0:
    sys.exit(1)
elf = lzma.LZMADecompressor().decompress(image[start:])
if elf[:4] != b"\x7fELF" or b"Xen\x00" not in elf:
    sys.exit(1)
open(sys.argv[2], "wb").write(elf)
EOF_PY
mv "$work/initramfs.cpio" "$out/initramfs.cpio"
mv "$work/laptop.aml" "$work/nic.aml" "$out/"
echo "$version" >"$out/kernel-version"
echo "$stamp" >"$out/stamp"
echo "$out"
