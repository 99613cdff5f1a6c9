#!/usr/bin/env bash
# Two real clients in one lesson on one machine, through the media server: a teacher client
# creates a room, a student client enters it by its number, both open their cameras, and each
# one's screen shows the other one's picture (the sender's number in it). Each client runs in a
# process namespace of its own (a client ends every other copy of itself it can see) on a
# display of its own. Runs in a network namespace of its own (in-netns.sh).
#   two_clients_test.sh <build folder> <source folder> <agora|ilive>
set -uo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
engine=$3
case $engine in
    # The event a student's page gets when it is in the room.
    agora) server=agora entered='CreateRoom OK1013' ;;
    ilive) server=tencent entered='JoinRoom OK' ;;
    *) echo "usage: two_clients_test.sh <build folder> <source folder> agora|ilive"; exit 2 ;;
esac
if [ "${PELTA_TWO_CLIENTS:-}" != inside ]; then
    export PELTA_TWO_CLIENTS=inside
    exec bash "$source/tests/media/in-netns.sh" bash "$0" "$@"
fi
unset PELTA_TWO_CLIENTS

work=$(mktemp -d "${TMPDIR:-/tmp}/pelta-two-clients.XXXXXX")
source "$source/tests/media/lesson-clients.sh"

trap cleanup EXIT

start_devserver
bash "$source/scripts/media-server.sh" --http-port 18088 --ice-interface pelta0 \
    --log "$work/janus.log" >"$work/media-server.out" 2>&1 &
pids+=($!)
wait_for "$work/media-server.out" 20 '^media server ' ||
    { cat "$work/media-server.out"; echo "FAIL: the media server did not start"; exit 1; }
media=http://127.0.0.1:18088/janus

# The teacher stays long enough for the student to come, be looked at and leave first.
make_client "$work/teacher" "$dev_http" "$dev_https" "$media" "[['send', 'setserver', '$server'],
    ['send', 'LogIn', 'teacher&teacher123'], ['wait', 'LogIn', 'OK'],
    ['send', 'CreateRoom', '1000'], ['wait', 'CreateRoom', 'OK1013'], ['send', 'ShowCamera'],
    ['sleep', 1500], ['mark', 'E2E-INROOM'], ['sleep', 40000], ['send', 'ExitRoom'],
    ['wait', 'QuitRoom', 'OK'], ['mark', 'E2E-LEFT'], ['send', 'LogOut'], ['wait', 'LogOut', 'OK'],
    ['mark', 'E2E-DONE']]"
make_client "$work/student" "$dev_http" "$dev_https" "$media" "[['send', 'setserver', '$server'],
    ['send', 'LogIn', 'student1&student123'], ['wait', 'LogIn', 'OK'],
    ['send', 'EnterRoom', '1013'], ['wait', '${entered% *}', '${entered#* }'], ['send', 'ShowCamera'],
    ['sleep', 1500], ['mark', 'E2E-INROOM'], ['sleep', 20000], ['send', 'ExitRoom'],
    ['wait', 'QuitRoom', 'OK'], ['mark', 'E2E-LEFT'], ['send', 'LogOut'], ['wait', 'LogOut', 'OK'],
    ['mark', 'E2E-DONE']]"

began=$SECONDS
echo "== the teacher creates room 1013"
start_client "$work/teacher"
wait_log "$work/teacher" 60 'E2E-INROOM' || fail "the teacher did not get into the room"
echo "   teacher in the room after $((SECONDS - began)) s"
echo "== the student enters it"
student_came=$(now_ms)
start_client "$work/student"
wait_log "$work/student" 60 'E2E-INROOM' || fail "the student did not get into the room"
echo "   student in the room after $((SECONDS - began)) s"

# Who each one is in the pictures: iLive marks them with their identifier, Agora with the uid
# the room gave them (their own log names it). A picture counts when it was sent after the
# student came: a live one.
if [ "$engine" = ilive ]; then
    teacher_label=$(ilive_label teacher)
    student_label=$(ilive_label student1)
else
    own_uid() {
        client_log "$1" | sed -n 's/.*onJoinChannelSuccess.*channel(1013), uid(\([0-9]*\)).*/\1/p' | head -n1
    }
    teacher_label=$(own_uid "$work/teacher")
    student_label=$(own_uid "$work/student")
fi
echo "== each screen shows the other one's picture (teacher ${teacher_label:-?}, student ${student_label:-?})"
shown=$(wait_shown "$work/teacher" 20 "${student_label:-unknown}" "$student_came") ||
    fail "the teacher's screen does not show the student's picture (video windows show: $shown)"
echo "   teacher's video windows show: $shown"
shown=$(wait_shown "$work/student" 20 "${teacher_label:-unknown}" "$student_came") ||
    fail "the student's screen does not show the teacher's picture (video windows show: $shown)"
echo "   student's video windows show: $shown"
for who in teacher student; do
    on_display "$work/$who" import -window root "$work/$who.png" 2>/dev/null
    [ -n "${PELTA_SCREENSHOTS:-}" ] && mkdir -p "$PELTA_SCREENSHOTS" &&
        cp "$work/$who.png" "$PELTA_SCREENSHOTS/two_clients_${engine}_$who.png"
done

echo "== both leave and sign out"
for who in student teacher; do
    wait_log "$work/$who" 60 'E2E-DONE' || fail "the $who's lesson did not end well"
    wait_for "$work/$who/status" 20 . || fail "the $who's client did not end"
    status=$(cat "$work/$who/status" 2>/dev/null)
    [ "$status" = 0 ] || fail "the $who's client ended with ${status:-nothing} after SIGTERM"
    events=$(page_events "$work/$who" | xargs -d '\n' printf '%s; ')
    echo "   $who's page got: $events"
    in_room=$entered
    [ "$who" = teacher ] && in_room='CreateRoom OK1013'
    for event in 'LogIn OK' "$in_room" 'QuitRoom OK' 'LogOut OK'; do
        grep -qF "$event;" <<<"$events" || fail "the $who's page never got $event"
    done
done
echo "   lesson over after $((SECONDS - began)) s"

if [ "$failures" -gt 0 ]; then
    for who in teacher student; do
        echo "--- $who's log (end)"
        client_log "$work/$who" | tail -n 40
        cat "$work/$who/run.txt"
    done
    echo "--- janus"
    tail -n 20 "$work/janus.log"
    exit 1
fi
echo "PASS"
