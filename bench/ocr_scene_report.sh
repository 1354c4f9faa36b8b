#!/usr/bin/env bash
# The per-scene table of the Tesseract reader against one plain tesseract pass on the same crop,
# standard and hard scene sets, judged by the front end's extraction (see ocr_scene_report.py).
# Usage: bench/ocr_scene_report.sh [--build build] [--sets standard,hard] [--scenes …] [--jobs 3]
set -euo pipefail
exec python3 "$(dirname "$0")/ocr_scene_report.py" "$@"
