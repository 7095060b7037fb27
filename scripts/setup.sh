#!/usr/bin/env bash
# Installs the Debian packages Corvane builds, tests and benchmarks with. Everything it prints
# goes to standard error, so the run command's standard output is Corvane's alone.
set -euo pipefail
exec 1>&2
packages=(
  build-essential cmake ninja-build pkg-config git
  libglib2.0-dev
  # QMP's JSON; libvirt's headers (the library itself is loaded only when a scan finds a domain).
  nlohmann-json3-dev libvirt-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-tidy clang-format
  cpulimit procps stress-ng
  libxml2-utils desktop-file-utils
  # The menu entry, metadata, manual page and completion, and the Debian package and its checks.
  appstream scdoc man-db bash-completion dpkg-dev lintian file
  # `status --json`: the JSON library, and jq to read the output in the tests.
  nlohmann-json3-dev jq
  # The agent from its menu entry, and a notification daemon for its notifications.
  libgtk-3-bin dunst
  # The agent: GTK 3, its accessibility bridge, icons and a font to draw with.
  libgtk-3-dev libx11-dev libxcb1-dev libgtk-layer-shell-dev libwayland-dev libatk-bridge2.0-0 gir1.2-gtk-3.0 adwaita-icon-theme hicolor-icon-theme librsvg2-common
  fonts-dejavu-core
  # The status item's tests and the real-desktop test: a private bus, Xvfb, a window manager and
  # a tray host (xfce4-panel's tray, with xfconf for its settings), AT-SPI, screenshots and clicks.
  dbus dbus-daemon dbus-x11 dbus-user-session libglib2.0-bin
  xvfb xauth x11-utils xdotool imagemagick xfwm4 xfce4-panel xfconf
  at-spi2-core python3 python3-gi python3-pyatspi gir1.2-atspi-2.0
  # The Wayland desktop test: sway on its headless back end with waybar's tray, screenshots with
  # grim, keys through the virtual-keyboard protocol with wtype, a pointer through wayvnc's virtual
  # pointer; weston's headless back end for a compositor without layer-shell.
  sway waybar grim wtype wayvnc weston
  # The test guest (tests/guest): QEMU, a static busybox for its initramfs, module tools, the ACPI
  # compiler for its laptop table, and the radio and network tools its tests run inside.
  qemu-system-x86 busybox-static kmod cpio acpica-tools iw rfkill ethtool iproute2
  # The privileged helper's tests: pkexec and polkitd, and the power profile daemon.
  pkexec polkitd power-profiles-daemon
  # Memory given back for real: QEMU machines with a balloon, libvirtd, dockerd (started by the tests).
  qemu-system-x86 busybox-static libvirt-daemon libvirt-daemon-driver-qemu libvirt-clients
  docker.io runc containerd
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "[setup] installing: ${missing[*]}"
  # Daemons are started by the tests that need them, never by their packages' install scripts.
  policy=/usr/sbin/policy-rc.d
  own_policy=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null && $SUDO chmod +x "$policy" && own_policy=1
  fi
  if ! { $SUDO apt-get update -q && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"; }; then
    if [ -n "$own_policy" ]; then $SUDO rm -f "$policy"; fi
    echo "[setup] failed to install: ${missing[*]}" >&2
    exit 1
  fi
  if [ -n "$own_policy" ]; then $SUDO rm -f "$policy"; fi
fi
