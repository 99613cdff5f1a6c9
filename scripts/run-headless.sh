#!/usr/bin/env bash
# The demo lesson on the current (virtual) display: PeltaStart checks for updates and starts the
# client, then scripts/demo/lesson.mjs works the client as a teacher would (sign in, create a
# room, camera, a remote member from the engine's demo scenario, 5 seconds of local recording,
# leave, sign out). The client gets a home and Documents folder of its own under <work folder>.
# Prints where the screenshots, the recording and the logs are; ends with the lesson's status.
#   run-headless.sh <program folder> <screenshot folder> <work folder>
set -uo pipefail
STAGE=$(cd "$1" && pwd)
SHOTS=$2
WORK=$3
HERE=$(cd "$(dirname "$0")" && pwd)

rm -rf "$WORK"
mkdir -p "$WORK/home" "$WORK/Documents" "$SHOTS"
WORK=$(cd "$WORK" && pwd)
SHOTS=$(cd "$SHOTS" && pwd)
rm -f "$SHOTS"/demo-*.png

# The updater starts the program named in conf/config.ini; a fresh program folder has none yet.
if ! grep -qs '^ExecuteName=' "$STAGE/conf/config.ini"; then
    mkdir -p "$STAGE/conf"
    printf '[ExecuteInfo]\nExecuteName=PeltaClient\n' >>"$STAGE/conf/config.ini"
fi

DEVTOOLS_PORT=$(node -e "const s = require('net').createServer();
s.listen(0, '127.0.0.1', () => { console.log(s.address().port); s.close(); });")
export HOME="$WORK/home" XDG_DOCUMENTS_DIR="$WORK/Documents" XDG_CONFIG_HOME="$WORK/home/.config"
export PELTA_UNATTENDED=1 PELTA_DISABLE_GPU=1
export PELTA_SDK_SCENARIO="$HERE/demo/scenario.json"
export QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$DEVTOOLS_PORT"

(cd "$STAGE" && ./PeltaStart)
echo "run: PeltaStart ended with status $?"
CLIENT=""
for _ in $(seq 100); do
    CLIENT=$(pgrep -n -x PeltaClient) && break
    sleep 0.1
done
if [ -z "$CLIENT" ]; then
    echo "run: the client did not start; PeltaStart's log:" >&2
    find "$WORK/Documents" -name '*.log' -exec cat {} + >&2
    exit 1
fi
echo "run: client running, process $CLIENT"

node --experimental-websocket "$HERE/demo/lesson.mjs" --port "$DEVTOOLS_PORT" \
    --documents "$WORK/Documents" --shots "$SHOTS"
status=$?
if [ "$status" -ne 0 ]; then
    import -window root "$SHOTS/demo-failed.png" 2>/dev/null &&
        echo "run: screenshot $SHOTS/demo-failed.png"
fi

kill -TERM "$CLIENT" 2>/dev/null
for _ in $(seq 150); do
    kill -0 "$CLIENT" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$CLIENT" 2>/dev/null; then
    echo "run: the client did not end in 15 s; killing it" >&2
    kill -KILL "$CLIENT" 2>/dev/null
fi
echo "run: client ended"
echo "run: logs of the client and the updater:"
find "$WORK/Documents/Pelta/Log" -name '*.log' 2>/dev/null | sort | sed 's/^/  /'
exit "$status"
