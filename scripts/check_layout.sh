#!/usr/bin/env bash
# Checks the folder rules the build cannot: src/core is the ground every area stands on, so
# it includes no other area; only the desktop shell includes GTK and WebKit, and only the
# platform layer libsecret, Tesseract and Leptonica.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
status=0

upward=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/' src/core | grep -vE '#[[:space:]]*include[[:space:]]*"core/')
if [ -n "$upward" ]; then
  echo "src/core includes another area:"
  echo "$upward"
  status=1
fi

toolkit=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(gtk|gdk|webkit2|JavaScriptCore|libsoup)/' src |
  grep -v '^src/desktop/')
if [ -n "$toolkit" ]; then
  echo "GTK or WebKit included outside src/desktop:"
  echo "$toolkit"
  status=1
fi

secrets=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<libsecret/' src | grep -v '^src/platform/')
if [ -n "$secrets" ]; then
  echo "libsecret included outside src/platform:"
  echo "$secrets"
  status=1
fi

ocr=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(tesseract|leptonica)/' src | grep -v '^src/platform/')
if [ -n "$ocr" ]; then
  echo "Tesseract or Leptonica included outside src/platform:"
  echo "$ocr"
  status=1
fi

[ $status -eq 0 ] && echo "layout rules hold"
exit $status
