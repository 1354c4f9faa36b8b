#!/usr/bin/env bash
# The per-scene table of the text-recognition quality run: each generated receipt photo read by
# the worker mode (on the front end's crop) and by the tesseract command with its defaults (on
# the flat upright print), both through the front end's invoice extraction and classification.
# Usage: bench/ocr_scene_report.sh [build folder] [scene count]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
cd "$root/web"
TZ=Asia/Taipei KESTROVA_SCENE_REPORT=1 KESTROVA_SCENE_COUNT="${2:-40}" \
  KESTROVA_IPC_SHELL="$build/kestrova-ipc-shell" KESTROVA_RECEIPT_SCENES="$build/kestrova-receipt-scenes" \
  node_modules/.bin/vitest run --config vitest.reading.config.ts
