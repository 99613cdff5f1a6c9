#!/usr/bin/env bash
# The demo lesson on the current (virtual) display: PeltaStart checks for updates and starts the
# client, then scripts/demo/lesson.mjs works the client as a teacher would (sign in, create a
# room, camera, a remote member, 5 seconds of local recording, leave, sign out). The client gets
# a home and Documents folder of its own under <work folder>. With PELTA_DEMO_PEER=1 (a media
# server runs) the remote member is a real second person, pelta-peer as student2 in room 1013;
# otherwise the engine's demo scenario plays one. Prints where the screenshots, the recording
# and the logs are, and what the second person received; ends with the lesson's status.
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
export QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$DEVTOOLS_PORT"
PEER_PID=""
PEER=""
if [ "${PELTA_DEMO_PEER:-}" = 1 ]; then
    # A student in the teacher's room (CreateRoom 1000 opens 1013), through the media server.
    unset PELTA_SDK_SCENARIO
    PEER=${PELTA_PEER:-$(cd "$STAGE/../tools" 2>/dev/null && pwd)/pelta-peer}
    [ -x "$PEER" ] || PEER=$(command -v pelta-peer || true)
    if [ -x "$PEER" ]; then
        "$PEER" --engine ilive --room 1013 --uid 2001 --name student2 --tone 660 \
            >"$WORK/peer.txt" 2>&1 &
        PEER_PID=$!
        echo "run: second person: pelta-peer student2, process $PEER_PID"
    else
        echo "run: pelta-peer not found; the demo scenario plays the second person" >&2
        export PELTA_SDK_SCENARIO="$HERE/demo/scenario.json"
    fi
else
    export PELTA_SDK_SCENARIO="$HERE/demo/scenario.json"
fi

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
if [ -n "$PEER_PID" ]; then
    kill -TERM "$PEER_PID" 2>/dev/null
    wait "$PEER_PID" 2>/dev/null
    last=$(grep '^uid=teacher ' "$WORK/peer.txt" | tail -n 1)
    echo "run: what the second person (student2) received from the teacher:"
    echo "  last report: ${last:-nothing}"
    fps=$(grep '^uid=teacher ' "$WORK/peer.txt" | sed -n 's/.* fps=\([0-9.]*\) .*/\1/p' |
        sort -n | tail -n 1)
    tone=$(grep '^uid=teacher ' "$WORK/peer.txt" | sed -n 's/.* tone_hz=\([0-9]*\) .*/\1/p' |
        sort -n | uniq -c | sort -n | tail -n 1 | awk '{print $2}')
    frames=$(sed -n 's/^uid=teacher frames=\([0-9]*\) .*/\1/p' "$WORK/peer.txt" | tail -n 1)
    echo "  frames=${frames:-0} best_fps=${fps:-0} tone_hz=${tone:-0} (its output: $WORK/peer.txt)"
fi
echo "run: logs of the client and the updater:"
find "$WORK/Documents/Pelta/Log" -name '*.log' 2>/dev/null | sort | sed 's/^/  /'
exit "$status"
