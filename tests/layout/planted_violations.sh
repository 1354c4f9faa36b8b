#!/usr/bin/env bash
# Plants one violation of each layout rule in a small tree and expects check_layout.sh to name
# every one of them: a rule that stops seeing its violation fails here, not in review.
set -uo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT

mkdir -p "$tree"/src/{core,upload,receipts,ocr,desktop} \
  "$tree"/web/src/{platform,startup,detect,views,receipts,update}
cp "$repo/web/tsconfig.json" "$tree/web/"

cat > "$tree/src/core/upward.h" <<'CPP'
#include "fs/fs_core.h"
CPP
cat > "$tree/src/upload/toolkit.cpp" <<'CPP'
#include <gtk/gtk.h>
CPP
cat > "$tree/src/receipts/secret.cpp" <<'CPP'
#include <libsecret/secret.h>
CPP
cat > "$tree/src/ocr/engine.cpp" <<'CPP'
#include <tesseract/baseapi.h>
CPP
cat > "$tree/src/desktop/window.cpp" <<'CPP'
#include <gtk/gtk.h>
CPP
cat > "$tree/src/upload/store_choice.cpp" <<'CPP'
#include "platform/system_secret_store.h"
CPP
cat > "$tree/src/upload/folders.cpp" <<'CPP'
#include "platform/app_folders.h"
CPP

cat > "$tree/web/src/platform/clock.ts" <<'TS'
export const now = (): number => Date.now();
export const later = (run: () => void): void => { setTimeout(run, 0); };
TS
cat > "$tree/web/src/startup/start.ts" <<'TS'
export const start = (): string => 'started';
TS
cat > "$tree/web/src/startup/main.ts" <<'TS'
import { start } from './start';
start();
TS
cat > "$tree/web/src/detect/globals.ts" <<'TS'
export const stamp = (): number => Date.now() + performance.now();
export const title = (): string => document.title;
export const width = (): number => window.innerWidth;
export const root = (): unknown => globalThis;
export const wait = (run: () => void): void => { setTimeout(run, 1); };
TS
cat > "$tree/web/src/detect/dom_type.ts" <<'TS'
export const area = (video: HTMLVideoElement): number => video.videoWidth * video.videoHeight;
TS
cat > "$tree/web/src/update/banner.ts" <<'TS'
export const show = (banner: HTMLElement): void => { banner.hidden = false; };
TS
cat > "$tree/web/src/views/composition.ts" <<'TS'
import { start } from '../startup/start';
export const restart = (): string => start();
TS
cat > "$tree/web/src/receipts/allowed.ts" <<'TS'
// Local names that shadow page globals, and web APIs that are not the document: all allowed.
export const read = (document: { work: number }, window: number[]): number => document.work + (window[0] ?? 0);
export const encode = (text: string): Uint8Array => new TextEncoder().encode(text);
export const later = (clock: { setTimeout(run: () => void, ms: number): void }): void => clock.setTimeout(() => {}, 1);
TS

output="$(bash "$repo/scripts/check_layout.sh" "$tree" 2>&1)"
code=$?
expected=(
  "src/core/upward.h"
  "src/upload/toolkit.cpp"
  "src/receipts/secret.cpp"
  "src/ocr/engine.cpp"
  "src/upload/store_choice.cpp"
  "web/src/detect/globals.ts:1: reads Date.now"
  "web/src/detect/globals.ts:1: reads performance.now"
  "web/src/detect/globals.ts:2: reads the page global document"
  "web/src/detect/globals.ts:3: reads the page global window"
  "web/src/detect/globals.ts:4: reads the page global globalThis"
  "web/src/detect/globals.ts:5: reads the page global setTimeout"
  "web/src/detect/dom_type.ts:1: names the DOM's HTMLVideoElement"
  "web/src/update/banner.ts:1: names the DOM's HTMLElement"
  "web/src/views/composition.ts:1: imports the composition root"
)
unexpected=("src/desktop/window.cpp" "src/upload/folders.cpp" "web/src/platform/" "web/src/startup/" "web/src/receipts/allowed.ts")
failed=0
[ $code -ne 0 ] || { echo "check_layout.sh passed a tree with planted violations"; failed=1; }
for line in "${expected[@]}"; do
  grep -qF "$line" <<<"$output" || { echo "missed: $line"; failed=1; }
done
for line in "${unexpected[@]}"; do
  ! grep -qF "$line" <<<"$output" || { echo "flagged what is allowed: $line"; failed=1; }
done
if [ $failed -ne 0 ]; then
  printf 'check_layout.sh said:\n%s\n' "$output"
  exit 1
fi
echo "every planted violation was named (${#expected[@]}); nothing allowed was flagged"
