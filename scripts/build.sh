#!/usr/bin/env bash
# Configures and builds into build/ (the program folder is build/stage/).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${PELTA_BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD_DIR" -j "${PELTA_JOBS:-$(nproc)}"
