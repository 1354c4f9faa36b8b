#!/usr/bin/env bash
# Sets up the machine, builds Kestrova with its tests and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTROVA_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "$build"
# The window tests wait on WebKit's own processes; one retry of a failed test absorbs a slow
# start on a loaded machine without hiding a test that fails twice.
ctest --output-on-failure -j "$(nproc)" --timeout 600 --repeat until-pass:2 "$@"
