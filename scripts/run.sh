#!/usr/bin/env bash
# Sets up, builds and runs Corvane; arguments go to the program (none starts the agent).
# Only Corvane writes to standard output: setup and build chatter go to standard error.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build"
if ! "$here/scripts/setup.sh" >&2; then
  echo "[run] setup failed; Corvane was not started." >&2
  exit 1
fi
# Configure with the defaults only when the folder is new, so the test command's options stay as they were.
if [ ! -f "$build/CMakeCache.txt" ]; then
  if ! cmake -S "$here" -B "$build" -G Ninja >&2; then
    echo "[run] configuring the build failed; Corvane was not started." >&2
    exit 1
  fi
fi
if ! cmake --build "$build" --target corvane >&2; then
  echo "[run] building Corvane failed; Corvane was not started." >&2
  exit 1
fi
exec "$build/corvane" "$@"
