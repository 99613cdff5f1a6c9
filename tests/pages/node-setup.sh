#!/usr/bin/env bash
# Installs the page tests' browser driver, playwright-core, from the npm registry into the given
# folder (under the build folder), once. It drives Debian's chromium; it downloads no browser.
set -euo pipefail
dir=${1:?usage: node-setup.sh FOLDER}
version=1.57.0
manifest="$dir/node_modules/playwright-core/package.json"
if [ -f "$manifest" ] && grep -q "\"version\": \"$version\"" "$manifest"; then
    echo "node-setup: playwright-core $version present in $dir"
    exit 0
fi
mkdir -p "$dir"
npm install --prefix "$dir" --no-audit --no-fund --no-save --loglevel=error \
    "playwright-core@$version"
grep -q "\"version\": \"$version\"" "$manifest"
echo "node-setup: playwright-core $version installed in $dir"
