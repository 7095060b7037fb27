#!/usr/bin/env bash
# Installs the Debian packages Corvane builds, tests and benchmarks with. Everything it prints
# goes to standard error, so the run command's standard output is Corvane's alone.
set -euo pipefail
exec 1>&2
packages=(
  build-essential cmake ninja-build pkg-config git
  libglib2.0-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  cpulimit procps
  libxml2-utils desktop-file-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "[setup] installing: ${missing[*]}"
  if ! { $SUDO apt-get update -q && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"; }; then
    echo "[setup] failed to install: ${missing[*]}" >&2
    exit 1
  fi
fi
