#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite. Every option the suite depends on is set here,
# whatever an earlier configuration of the same folder chose; a run with no test fails.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh" "$here/build" -DCORVANE_WERROR=ON -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_BENCH=ON -DCORVANE_PACKAGE_TESTS=OFF
ctest --test-dir "$here/build" --no-tests=error --output-on-failure -j "$(nproc)"
