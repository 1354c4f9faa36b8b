#!/usr/bin/env bash
# Configures and builds into build/ (or $KESTROVA_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTROVA_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${KESTROVA_BUILD_TYPE:-RelWithDebInfo}" \
  -DKESTROVA_WERROR="${KESTROVA_WERROR:-ON}" "$@" >/dev/null
cmake --build "$build" -- -k 0
