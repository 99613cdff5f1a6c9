#!/usr/bin/env bash
# Sets up, builds the program folder and runs the client's main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BUILD_DIR=${PELTA_BUILD_DIR:-build}
STAGE="$BUILD_DIR/stage"

# Without a display the demo lesson holds real media with a second person. Media must not
# leave the machine, so that part runs in a network namespace of its own (as root; elsewhere
# the lesson's second person is simulated by the engine).
if [ -z "${DISPLAY:-}" ] && [ -z "${PELTA_RUN_INSIDE:-}" ] && [ "$(id -u)" -eq 0 ] &&
        unshare --net true 2>/dev/null; then
    export PELTA_RUN_INSIDE=1
    exec bash tests/media/in-netns.sh bash scripts/run.sh "$@"
fi

# The local services deploy.ini points at (tools/devserver), with the demo accounts and
# documents, in the background for as long as this script runs.
DEVSERVER_LOG="$BUILD_DIR/devserver.log"
"$BUILD_DIR/tools/pelta-devserver" --demo --docs "$BUILD_DIR/tools/devserver-docs" \
    --cert "$STAGE/devserver/server.pem" --key "$STAGE/devserver/server-key.pem" \
    >"$DEVSERVER_LOG" 2>&1 &
DEVSERVER_PID=$!
MEDIA_PID=""
stop_servers() {
    for pid in $MEDIA_PID $DEVSERVER_PID; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in $MEDIA_PID $DEVSERVER_PID; do wait "$pid" 2>/dev/null || true; done
}
trap stop_servers EXIT
for _ in $(seq 100); do
    grep -q 'listening' "$DEVSERVER_LOG" && break
    if ! kill -0 "$DEVSERVER_PID" 2>/dev/null; then
        if curl -fsS --max-time 2 http://127.0.0.1:18080/_control/ping >/dev/null 2>&1; then
            echo "run: a dev server is already running on 127.0.0.1:18080; using it"
        else
            echo "run: the dev server did not start:" >&2
            cat "$DEVSERVER_LOG" >&2
            exit 1
        fi
        break
    fi
    sleep 0.1
done
grep -m1 'listening' "$DEVSERVER_LOG" || true

# The media server the engines hold lessons on (deploy.ini's MediaServer), beside it.
MEDIA_LOG="$BUILD_DIR/media-server.log"
media_args=()
[ -n "${PELTA_RUN_INSIDE:-}" ] && media_args=(--ice-interface pelta0)
bash scripts/media-server.sh "${media_args[@]}" --log "$BUILD_DIR/janus.log" >"$MEDIA_LOG" 2>&1 &
MEDIA_PID=$!
for _ in $(seq 200); do
    grep -q '^media server ' "$MEDIA_LOG" && break
    kill -0 "$MEDIA_PID" 2>/dev/null || break
    sleep 0.1
done
if grep -m1 '^media server ' "$MEDIA_LOG"; then
    export PELTA_DEMO_PEER=1
else
    echo "run: the media server did not start (lessons hold no real media):" >&2
    cat "$MEDIA_LOG" >&2
    MEDIA_PID=""
fi

echo "run: program folder is $STAGE"

# The client's main job, with the program folder as working directory: PeltaStart asks the
# update service for a newer client and starts the client. With a display it runs until you
# close it. Without one, a scripted demo lesson runs under Xvfb and leaves its screenshots in
# $BUILD_DIR/screenshots/ and its client's files in $BUILD_DIR/demo/.
STAGE_ABS=$(cd "$STAGE" && pwd)
if [ -n "${DISPLAY:-}" ]; then
    if ! grep -qs '^ExecuteName=' "$STAGE_ABS/conf/config.ini"; then
        mkdir -p "$STAGE_ABS/conf"
        printf '[ExecuteInfo]\nExecuteName=PeltaClient\n' >>"$STAGE_ABS/conf/config.ini"
    fi
    (cd "$STAGE_ABS" && ./PeltaStart)
    # PeltaStart has started the client; this script (and the dev server) lasts as long as it.
    sleep 2
    while pgrep -x PeltaClient >/dev/null; do sleep 1; done
else
    xvfb-run -a -s "-screen 0 1280x800x24 -noreset" \
        bash scripts/run-headless.sh "$STAGE_ABS" "$BUILD_DIR/screenshots" "$BUILD_DIR/demo"
fi
echo "run: dev server log $DEVSERVER_LOG, media server log $BUILD_DIR/janus.log"
