#!/usr/bin/env bash
# Sets up, builds and runs Corvane; arguments go to the program (none starts the agent).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh" "$here/build" -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF >/dev/null
exec "$here/build/corvane" "$@"
