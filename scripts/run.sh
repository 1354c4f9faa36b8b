#!/usr/bin/env bash
# Sets up the machine, builds Kestrova and starts it.
# The application is built apart from the tests (build-app/), without the test-only hooks.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTROVA_APP_BUILD_DIR:-$root/build-app}"
"$root/scripts/setup.sh"
KESTROVA_BUILD_DIR="$build" "$root/scripts/build.sh" -DKESTROVA_TESTS=OFF
exec "$build/kestrova" "$@"
