#!/usr/bin/env bash
# The headless demo lesson of scripts/run.sh, checked: it ends well, the updater started the
# client, the lesson reached the dev server, the remote member was shown, the 5-second local
# recording is a playable MP4, and the screenshots are there. Where network namespaces can be
# made (root), the lesson runs in one of its own with a media server, and the remote member is a
# real second person (pelta-peer) who must receive the teacher's camera and sound.
#   demo_lesson_test.sh <program folder> <dev server program> <work folder> [<pelta-peer>]
set -uo pipefail
STAGE=$1
DEVSERVER=$2
WORK=$3/demo-lesson
PEER=${4:-}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)

if [ -n "$PEER" ] && [ -z "${PELTA_DEMO_INSIDE:-}" ] && unshare --net true 2>/dev/null; then
    export PELTA_DEMO_INSIDE=1
    exec bash "$ROOT/tests/media/in-netns.sh" bash "$0" "$@"
fi

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$WORK"
mkdir -p "$WORK"
cp -a "$STAGE" "$WORK/prog"
rm -rf "$WORK/prog/conf"

"$DEVSERVER" --http-port 0 --https-port 0 --demo \
    --cert "$STAGE/devserver/server.pem" --key "$STAGE/devserver/server-key.pem" \
    >"$WORK/devserver.log" 2>&1 &
DEVSERVER_PID=$!
MEDIA_PID=""
trap 'kill -TERM $DEVSERVER_PID $MEDIA_PID 2>/dev/null; wait $DEVSERVER_PID $MEDIA_PID 2>/dev/null' EXIT
for _ in $(seq 100); do
    grep -q 'listening' "$WORK/devserver.log" && break
    sleep 0.1
done
PORTS=$(grep -m1 -o 'http://127.0.0.1:[0-9]* https://127.0.0.1:[0-9]*' "$WORK/devserver.log") ||
    fail "the dev server did not start: $(cat "$WORK/devserver.log")"
HTTP=${PORTS%% *}
HTTPS=${PORTS##* }
cat >"$WORK/prog/deploy.ini" <<INI
[Deploy]
RoomService=$HTTP
UpdateService=$HTTP
GroupService=$HTTPS
GroupServiceCA=devserver/ca.pem
ProbeUrl=$HTTP/
INI
if [ -n "${PELTA_DEMO_INSIDE:-}" ]; then
    bash "$ROOT/scripts/media-server.sh" --ice-interface pelta0 --log "$WORK/janus.log" \
        >"$WORK/media-server.txt" 2>&1 &
    MEDIA_PID=$!
    for _ in $(seq 200); do
        grep -q '^media server ' "$WORK/media-server.txt" && break
        sleep 0.1
    done
    grep -q '^media server ' "$WORK/media-server.txt" ||
        fail "the media server did not start: $(cat "$WORK/media-server.txt")"
    echo "MediaServer=http://127.0.0.1:18088/janus" >>"$WORK/prog/deploy.ini"
    export PELTA_DEMO_PEER=1 PELTA_PEER="$PEER"
fi

# A display of its own, so that its clicks and screenshots see only this client.
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" \
    bash "$ROOT/scripts/run-headless.sh" "$WORK/prog" "$WORK/shots" "$WORK/client" \
    >"$WORK/run.txt" 2>&1
status=$?
cat "$WORK/run.txt"
[ "$status" -eq 0 ] || fail "the demo lesson ended with $status"

logs=$(find "$WORK/client/Documents/Pelta/Log" -name '*.log' | sort)
[ -n "$logs" ] || fail "no logs"
all=$(cat $logs)
grep -q 'not new version!' <<<"$all" || fail "PeltaStart did not check for updates"
grep -q "started($WORK/prog/PeltaClient)" <<<"$all" || fail "PeltaStart did not start the client"
for text in 'cmd[LogIn], param[teacher&teacher123]' 'cmd[CreateRoom], param[1000]' \
    'userID(student2) ShowWindow' '[StartLocalRecord:' '[StopLocalRecord:' 'cmd[ExitRoom]' \
    'cmd[LogOut]' 'Application quit'; do
    grep -qF "$text" <<<"$all" || fail "the client's log lacks: $text"
done

seen=$(curl -fsS "$HTTP/_control/requests") || fail "the dev server's record"
for cmd in 'cmd=login' 'cmd=reportroom' 'cmd=logout'; do
    grep -qF "$cmd" <<<"$seen" || fail "the dev server never saw $cmd"
done

recording=$(grep -o "recording [^ ]*\.mp4" "$WORK/run.txt" | tail -n1 | cut -d' ' -f2)
[ -f "$recording" ] || fail "no recording named in the run's output"
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$recording")
frames=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
    -of csv=p=0 "$recording")
echo "recording $recording: $duration s, $frames frames"
awk -v d="$duration" 'BEGIN { exit !(d >= 4 && d <= 12) }' || fail "recording lasts $duration s"
[ "${frames:-0}" -ge 20 ] || fail "recording has $frames frames"

if [ -n "${PELTA_DEMO_INSIDE:-}" ]; then
    # The second person received the teacher's camera (marked with the teacher's name) and
    # the teacher's tone, and the run says so.
    grep -q "^uid=teacher frames=[1-9][0-9]* fps=1[0-9]" "$WORK/client/peer.txt" ||
        fail "the second person received no moving picture: $(tail -n 5 "$WORK/client/peer.txt")"
    grep -q "^uid=teacher .* tone_hz=4[34][0-9] " "$WORK/client/peer.txt" ||
        fail "the second person did not hear the teacher's 440 Hz tone"
    grep -q "what the second person (student2) received" "$WORK/run.txt" ||
        fail "the run does not say what the second person received"
fi

for shot in demo-2-lobby demo-3-lesson demo-4-recording demo-5-signed-out; do
    [ -s "$WORK/shots/$shot.png" ] || fail "screenshot $shot missing"
done
echo "PASS"
