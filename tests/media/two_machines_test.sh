#!/usr/bin/env bash
# A lesson on two machines: three network namespaces of the test's own joined by a bridge
# (10.232.0.0/24), a server host (dev server and media server), a teacher host and a student
# host, each of these two with a real client whose deploy.ini points at the server host. The
# teacher creates a room, the student enters it by its number and each one's screen shows the
# other one's picture. Then the student host's link goes down for 5 s: the student's page is told
# the network is gone, the client enters the room again when the link returns, and both screens
# show new pictures of the other one.
#   two_machines_test.sh <build folder> <source folder> <agora|ilive>
set -uo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
engine=$3
case $engine in
    # The event a student's page gets when it is in the room.
    agora) server=agora entered='CreateRoom OK1013' ;;
    ilive) server=tencent entered='JoinRoom OK' ;;
    *) echo "usage: two_machines_test.sh <build folder> <source folder> agora|ilive"; exit 2 ;;
esac
if [ "${PELTA_TWO_MACHINES:-}" != inside ]; then
    if ! unshare --net --pid --fork true 2>/dev/null; then
        echo "SKIP: this machine refuses to create network and process namespaces (needs root)" >&2
        exit 77
    fi
    # The shell below is the first process of the new process namespace: when it ends, every
    # process and every namespace of the test ends with it. Its network namespace holds the
    # bridge, the "switch" between the hosts.
    exec unshare --net --pid --fork --mount-proc --kill-child -- \
        env PELTA_TWO_MACHINES=inside bash "$0" "$@"
fi
unset PELTA_TWO_MACHINES

work=$(mktemp -d "${TMPDIR:-/tmp}/pelta-two-machines.XXXXXX")
source "$source/tests/media/lesson-clients.sh"

trap cleanup EXIT

# The hosts: a network namespace each, held by a sleeping process, with one link (eth0) to
# the bridge.
ip link set lo up
ip link add br0 type bridge
ip link set br0 up
declare -A host_pid address
address=([server]=10.232.0.1 [teacher]=10.232.0.2 [student]=10.232.0.3)
for host in server teacher student; do
    unshare --net sleep infinity &
    host_pid[$host]=$!
    pids+=($!)
    for _ in $(seq 50); do
        [ "$(readlink /proc/$!/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
        sleep 0.1
    done
    ip link add "to-$host" type veth peer name eth0 netns "${host_pid[$host]}"
    ip link set "to-$host" master br0 up
done
# Runs a command on host $1.
on_host() {
    local host=$1
    shift
    nsenter --net="/proc/${host_pid[$host]}/ns/net" "$@"
}
for host in server teacher student; do
    on_host "$host" ip link set lo up
    on_host "$host" ip addr add "${address[$host]}/24" dev eth0
    on_host "$host" ip link set eth0 up
    [ "$host" = server ] || on_host "$host" ip route add default via 10.232.0.1
done

# The server host. The dev server listens on loopback only: relays on the host's address pass
# its ports on.
start_devserver on_host server
srv=10.232.0.1
http_port=${dev_http##*:}
https_port=${dev_https##*:}
for port in "$http_port" "$https_port"; do
    on_host server setpriv --pdeathsig KILL node "$here/tcp-relay.js" "$srv" "$port" 127.0.0.1 "$port" \
        >"$work/relay-$port.out" 2>&1 &
    pids+=($!)
    wait_for "$work/relay-$port.out" 10 'relay ready' ||
        { cat "$work/relay-$port.out"; echo "FAIL: no relay for port $port"; exit 1; }
done
on_host server bash "$source/scripts/media-server.sh" --http-ip "$srv" --http-port 18088 \
    --ice-interface eth0 --log "$work/janus.log" >"$work/media-server.out" 2>&1 &
pids+=($!)
wait_for "$work/media-server.out" 20 '^media server ' ||
    { cat "$work/media-server.out"; echo "FAIL: the media server did not start"; exit 1; }
media=http://$srv:18088/janus

make_client "$work/teacher" "http://$srv:$http_port" "https://$srv:$https_port" "$media" \
    "[['send', 'setserver', '$server'],
    ['send', 'LogIn', 'teacher&teacher123'], ['wait', 'LogIn', 'OK'],
    ['send', 'CreateRoom', '1000'], ['wait', 'CreateRoom', 'OK1013'], ['send', 'ShowCamera'],
    ['sleep', 1500], ['mark', 'E2E-INROOM'], ['sleep', 75000], ['send', 'ExitRoom'],
    ['wait', 'QuitRoom', 'OK'], ['mark', 'E2E-LEFT'], ['send', 'LogOut'], ['wait', 'LogOut', 'OK'],
    ['mark', 'E2E-DONE']]"
make_client "$work/student" "http://$srv:$http_port" "https://$srv:$https_port" "$media" \
    "[['send', 'setserver', '$server'],
    ['send', 'LogIn', 'student1&student123'], ['wait', 'LogIn', 'OK'],
    ['send', 'EnterRoom', '1013'], ['wait', '${entered% *}', '${entered#* }'], ['send', 'ShowCamera'],
    ['sleep', 1500], ['mark', 'E2E-INROOM'], ['wait', 'network', 'disconnect'], ['mark', 'E2E-DROPPED'],
    ['sleep', 35000], ['send', 'ExitRoom'], ['wait', 'QuitRoom', 'OK'], ['mark', 'E2E-LEFT'], ['send', 'LogOut'],
    ['wait', 'LogOut', 'OK'], ['mark', 'E2E-DONE']]"

began=$SECONDS
echo "== the teacher (10.232.0.2) creates room 1013"
start_client "$work/teacher" on_host teacher
wait_log "$work/teacher" 60 'E2E-INROOM' || fail "the teacher did not get into the room"
echo "   teacher in the room after $((SECONDS - began)) s"
echo "== the student (10.232.0.3) enters it"
student_came=$(now_ms)
start_client "$work/student" on_host student
wait_log "$work/student" 60 'E2E-INROOM' || fail "the student did not get into the room"
echo "   student in the room after $((SECONDS - began)) s"

if [ "$engine" = ilive ]; then
    teacher_label=$(ilive_label teacher)
    student_label=$(ilive_label student1)
else
    own_uid() {  # the last uid the client of folder $1 joined with
        client_log "$1" | sed -n 's/.*onJoinChannelSuccess.*channel(1013), uid(\([0-9]*\)).*/\1/p' | tail -n1
    }
    teacher_label=$(own_uid "$work/teacher")
    student_label=$(own_uid "$work/student")
fi

# Each screen shows a picture of the other one sent after $1; a screenshot of each, named $2.
check_pictures() {
    local since=$1 name=$2 shown
    shown=$(wait_shown "$work/teacher" 20 "${student_label:-unknown}" "$since") ||
        fail "the teacher's screen does not show the student's picture (video windows show: $shown)"
    echo "   teacher's video windows show: $shown"
    screenshot teacher "$name"
    shown=$(wait_shown "$work/student" 20 "${teacher_label:-unknown}" "$since") ||
        fail "the student's screen does not show the teacher's picture (video windows show: $shown)"
    echo "   student's video windows show: $shown"
    screenshot student "$name"
}
screenshot() {
    local who=$1 name=$2
    on_display "$work/$who" import -window root "$work/$who-$name.png" 2>/dev/null || return 0
    if [ -n "${PELTA_SCREENSHOTS:-}" ]; then
        mkdir -p "$PELTA_SCREENSHOTS"
        cp "$work/$who-$name.png" "$PELTA_SCREENSHOTS/two_machines_${engine}_$who-$name.png"
    fi
}
echo "== each screen shows the other one's picture (teacher ${teacher_label:-?}, student ${student_label:-?})"
check_pictures "$student_came" before

echo "== the student host's link goes down for 5 s"
on_host student ip link set eth0 down
down_at=$SECONDS
wait_log "$work/student" 15 'E2E-DROPPED' && echo "   the student's page was told after $((SECONDS - down_at)) s or less" ||
    fail "the student's page was not told that the network is gone"
sleep $((5 - (SECONDS - down_at) > 0 ? 5 - (SECONDS - down_at) : 0))
link_up=$(now_ms)
on_host student ip link set eth0 up
# Taking a link down removes its routes; the host's network setup puts the default route back.
on_host student ip route replace default via 10.232.0.1
up_at=$SECONDS
# Back in the room: iLive's page is told the room was entered again; Agora's engine joins the
# channel again by itself.
back_in_room() {
    if [ "$engine" = ilive ]; then
        page_events "$work/student" | sed -n '/^network disconnect$/,$p' | grep -qx "$entered"
    else
        client_log "$work/student" | sed -n '/network disconnect!/,$p' |
            grep -Eq 'on(Rejoin|Join)ChannelSuccess.*channel\(1013\)'
    fi
}
for _ in $(seq 150); do
    back_in_room && break
    sleep 0.2
done
back_in_room && echo "   the student is back in the room $((SECONDS - up_at)) s after the link returned" ||
    fail "the student did not enter the room again"
[ "$engine" = agora ] && student_label=$(own_uid "$work/student")
echo "== pictures flow again (student ${student_label:-?})"
check_pictures "$link_up" after

echo "== both leave and sign out"
for who in student teacher; do
    wait_log "$work/$who" 90 'E2E-DONE' || fail "the $who's lesson did not end well"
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
grep -qF 'network disconnect;' <<<"$(page_events "$work/student" | xargs -d '\n' printf '%s; ')" ||
    fail "the student's page never got network disconnect"
echo "   lesson over after $((SECONDS - began)) s"

if [ "$failures" -gt 0 ]; then
    for who in teacher student; do
        echo "--- $who's log (end)"
        client_log "$work/$who" | tail -n 60
        cat "$work/$who/run.txt"
    done
    echo "--- janus"
    tail -n 20 "$work/janus.log"
    exit 1
fi
echo "PASS"
