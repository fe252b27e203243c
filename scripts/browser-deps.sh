#!/usr/bin/env bash
# The browser tests drive Debian's Chromium through playwright-core from npm.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/tests/browser"
if [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/axe-core ]; then
  npm install --no-audit --no-fund --silent >/dev/null
fi
