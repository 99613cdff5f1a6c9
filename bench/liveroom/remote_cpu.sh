#!/usr/bin/env bash
# The client's CPU while it shows remote users (640 x 480 at 15 fps each, three by default) and
# its own camera in a Tencent lesson: the demo lesson holds the lesson for a while and the
# client's user and system time over that stretch is read from /proc, in all and for its
# software-OpenGL threads (Mesa's llvmpipe composes the browser into the window when there is no
# GPU, as under Xvfb). Runs under its own Xvfb. With 0 members: the same lesson alone, to tell
# what the remote users add.
#   bench/liveroom/remote_cpu.sh [build folder, default build] [seconds, default 20] [members]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
SECONDS_HELD=${2:-20}
MEMBERS=${3:-3}
WORK=$(mktemp -d /tmp/pelta-remote-cpu-XXXXXX)
trap 'kill -TERM ${DEVSERVER_PID:-0} 2>/dev/null; rm -rf "$WORK"' EXIT

cp -a "$BUILD/stage" "$WORK/prog"
rm -rf "$WORK/prog/conf"
"$BUILD/tools/pelta-devserver" --http-port 0 --https-port 0 --demo --quiet \
    --cert "$WORK/prog/devserver/server.pem" --key "$WORK/prog/devserver/server-key.pem" \
    >"$WORK/devserver.log" 2>&1 &
DEVSERVER_PID=$!
for _ in $(seq 100); do
    grep -q listening "$WORK/devserver.log" && break
    sleep 0.1
done
PORTS=$(grep -m1 -o 'http://127.0.0.1:[0-9]* https://127.0.0.1:[0-9]*' "$WORK/devserver.log")
HTTP=${PORTS%% *}
printf '[Deploy]\nRoomService=%s\nUpdateService=%s\nGroupService=%s\nGroupServiceCA=devserver/ca.pem\nProbeUrl=%s/\n' \
    "$HTTP" "$HTTP" "${PORTS##* }" "$HTTP" >"$WORK/prog/deploy.ini"
node -e "
const members = [];
for (let i = 0; i < $MEMBERS; ++i) {
    members.push({id: 'member' + (i + 1), join_ms: 500 + 200 * i, video: 'pattern',
                  width: 640, height: 480, fps: 15});
}
console.log(JSON.stringify({members}));" >"$WORK/scenario.json"

# Runs on the virtual display: client, lesson driver, and the CPU reading around the hold.
cat >"$WORK/measure.sh" <<'INNER'
set -uo pipefail
export HOME="$WORK/home" XDG_DOCUMENTS_DIR="$WORK/Documents" PELTA_UNATTENDED=1 PELTA_DISABLE_GPU=1
mkdir -p "$HOME" "$XDG_DOCUMENTS_DIR"
export PELTA_SDK_SCENARIO="$WORK/scenario.json"
PORT=$(node -e "const s = require('net').createServer();
s.listen(0, '127.0.0.1', () => { console.log(s.address().port); s.close(); });")
export QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$PORT"
(cd "$WORK/prog" && exec ./PeltaClient >/dev/null 2>&1) &
CLIENT=$!
# All threads, and the software-OpenGL ones: "<all> <llvmpipe>".
ticks() {
    local all gl=0 t
    all=$(awk '{ print $14 + $15 }' "/proc/$CLIENT/stat")
    for t in /proc/$CLIENT/task/*; do
        case "$(cat "$t/comm" 2>/dev/null)" in
            llvmpipe*) gl=$((gl + $(awk '{ print $14 + $15 }' "$t/stat"))) ;;
        esac
    done
    echo "$all $gl"
}
node --experimental-websocket "$ROOT/scripts/demo/lesson.mjs" --port "$PORT" \
    --documents "$WORK/Documents" --shots "$WORK/shots" --members "$MEMBERS" --hold "$SECONDS_HELD" \
    --record-seconds 0 | while IFS= read -r line; do
        echo "$line"
        case "$line" in
            "demo: holding"*) ticks >"$WORK/t0"; date +%s.%N >"$WORK/w0" ;;
            "demo: held") ticks >"$WORK/t1"; date +%s.%N >"$WORK/w1" ;;
        esac
    done
kill -TERM "$CLIENT"; wait "$CLIENT"
hz=$(getconf CLK_TCK)
read -r all0 gl0 <"$WORK/t0"
read -r all1 gl1 <"$WORK/t1"
awk -v all="$((all1 - all0))" -v gl="$((gl1 - gl0))" -v w0="$(cat "$WORK/w0")" \
    -v w1="$(cat "$WORK/w1")" -v hz="$hz" -v members="$MEMBERS" 'BEGIN {
        wall = w1 - w0;
        printf "client CPU, %d remote users 640x480@15 + camera, %.1f s: %.1f %% of one core (software OpenGL %.1f %%, the rest %.1f %%)\n",
               members, wall, 100 * all / hz / wall, 100 * gl / hz / wall, 100 * (all - gl) / hz / wall }'
INNER
export WORK ROOT SECONDS_HELD MEMBERS
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$WORK/measure.sh"
