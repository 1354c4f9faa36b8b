#!/usr/bin/env bash
# Installs the front end's npm packages from web/package-lock.json when web/node_modules is
# missing or the lock file changed since the last install. Quiet when nothing is to do.
# Never runs package scripts and never downloads a browser (the tests use Debian's chromium).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
web="$root/web"
stamp="$web/node_modules/.kestrova-lock.sha256"

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "web-deps: node and npm are missing (Node 20.19 or newer is needed)" >&2
  exit 1
fi
major_minor="$(node -p 'process.versions.node.split(".").slice(0, 2).join(" ")')"
read -r major minor <<<"$major_minor"
if ((major < 20 || (major == 20 && minor < 19))); then
  echo "web-deps: Node $(node --version) is too old (20.19 or newer is needed)" >&2
  exit 1
fi

want="$(sha256sum "$web/package-lock.json" | cut -d' ' -f1)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
echo "web-deps: installing the front end's npm packages"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
npm ci --prefix "$web" --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null
echo "$want" >"$stamp"
