#!/usr/bin/env bash
# Sets up, builds and runs every test. Windowed tests need a display: without one the whole
# run goes under xvfb-run. The X server must not reset when its last client leaves: a test that
# connects while it resets is refused ("could not connect to display").
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BUILD_DIR=${PELTA_BUILD_DIR:-build}
run=(ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${PELTA_JOBS:-$(nproc)}")
if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "${run[@]}"
else
    "${run[@]}"
fi
