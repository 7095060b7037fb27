#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh" "$here/build" -DCORVANE_WERROR=ON
ctest --test-dir "$here/build" --output-on-failure -j "$(nproc)"
