#!/usr/bin/env bash
# Sets up, builds the program folder and runs the client's main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BUILD_DIR=${PELTA_BUILD_DIR:-build}
STAGE="$BUILD_DIR/stage"
echo "run: program folder is $STAGE"
ls -1 "$STAGE"
