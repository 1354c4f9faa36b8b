#!/usr/bin/env bash
# Checks the folder rules the build cannot: src/core is the ground every area stands on, so
# it includes no other area; only the desktop shell includes GTK and WebKit, and only the
# platform layer libsecret, Tesseract and Leptonica. The upload area is handed its secret store
# by the application, so it includes nothing of the platform layer but the application's folders. The front end's rules (page globals, the composition root, pure
# logic without the DOM) are checked on its symbols by web/tools/check_layout.mjs.
# Usage: check_layout.sh [tree]: the repository by default; the tests plant violations in a
# small tree of their own.
set -uo pipefail
tools="$(cd "$(dirname "$0")/.." && pwd)"
root="$(cd "${1:-$tools}" && pwd)"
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

upload_platform=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"platform/' src/upload |
  grep -vE '"platform/app_folders\.h"')
if [ -n "$upload_platform" ]; then
  echo "src/upload includes the platform layer (the application chooses the secret store and passes it in):"
  echo "$upload_platform"
  status=1
fi

if [ -d web/src ]; then
  node "$tools/web/tools/check_layout.mjs" "$root/web" || status=1
fi

[ $status -eq 0 ] && echo "layout rules hold"
exit $status
