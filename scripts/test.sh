#!/usr/bin/env bash
# Sets up the machine, builds Kestrova with its tests and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTROVA_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "$build"

window_tests='^desktop_window\.'
failed_list="Testing/Temporary/LastTestsFailed.log"
failures="$(mktemp)"
trap 'rm -f "$failures"' EXIT

# Every test but the real-window ones runs once and must pass: a test that passes only on a
# second run hides a fault.
outside=0
ctest --output-on-failure -j "$(nproc)" --timeout 600 -E "$window_tests" "$@" || outside=$?
if [[ $outside -ne 0 && -f $failed_list ]]; then cat "$failed_list" >>"$failures"; fi

# The window tests wait on WebKit's own processes, whose start a loaded machine can delay: one
# retry of a failed window test, and a window test that fails twice fails the run.
window=0
rm -f "$failed_list"
ctest --output-on-failure -j "$(nproc)" --timeout 600 --repeat until-pass:2 -R "$window_tests" "$@" || window=$?
if [[ $window -ne 0 && -f $failed_list ]]; then cat "$failed_list" >>"$failures"; fi

echo
if [[ $outside -eq 0 && $window -eq 0 ]]; then
  echo "All tests passed (the window tests with at most one retry)."
  exit 0
fi
echo "Tests failed (window tests after one retry):"
if [[ -s $failures ]]; then sed 's/^[0-9]*:/  /' "$failures"; else echo "  (ctest ended with an error before any test)"; fi
exit 1
