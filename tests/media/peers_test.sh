#!/usr/bin/env bash
# Two command-line members and one media server in one room, on one engine: each sees and
# hears the other (the sender's number in the picture, its tone within 5 Hz), leaving gives the
# offline events, killing the server gives the connection-lost events, and an unreachable
# server makes the join fail. Runs inside a network namespace of its own (in-netns.sh).
#   peers_test.sh <agora|ilive> <pelta-peer> <source folder>
set -uo pipefail
engine=$1
peer=$2
source=$3
work=$(mktemp -d)
# shellcheck source=test-lib.sh
source "$(dirname "$0")/test-lib.sh"

trap cleanup EXIT

start_server() {
    bash "$source/scripts/media-server.sh" --http-port 18088 --ice-interface pelta0 \
        --log "$work/janus.log" >"$work/server.out" 2>&1 &
    server=$!
    pids+=("$server")
    wait_for "$work/server.out" 20 '^media server http://127.0.0.1:18088/janus$' ||
        { cat "$work/server.out"; echo "FAIL: the media server did not start"; exit 1; }
}

# The last report a member printed about another one.
last_report() {
    grep -E "^uid=$2 " "$1" | tail -n 1
}

field() {
    sed -n "s/.*[[:space:]]$2=\([^[:space:]]*\).*/\1/p" <<<" $1"
}

# Room numbers whose server room number has 16 digits ending in 0: a double would be
# printed in exponent form, which the server refuses.
case $engine in
    agora) room=4707 ;;
    ilive) room=4702 ;;
    *) echo "usage: peers_test.sh agora|ilive <pelta-peer> <source folder>"; exit 2 ;;
esac
server_url=http://127.0.0.1:18088/janus
start_server

echo "== two members see and hear each other"
"$peer" --engine "$engine" --room "$room" --uid 2001 --tone 440 --media-server "$server_url" \
    >"$work/a.out" 2>"$work/a.err" &
a=$!
pids+=("$a")
wait_for "$work/a.out" 20 '^joined ' || fail "member 2001 did not join: $(cat "$work/a.err")"
"$peer" --engine "$engine" --room "$room" --uid 2002 --tone 880 --media-server "$server_url" \
    --seconds 6 >"$work/b.out" 2>"$work/b.err"
b_status=$?
[ "$b_status" -eq 0 ] || fail "member 2002 ended with $b_status: $(cat "$work/b.err")"
for pair in "a.out 2002 880" "b.out 2001 440"; do
    read -r file sender tone <<<"$pair"
    report=$(last_report "$work/$file" "$sender")
    echo "$file hears $sender: $report"
    [ -n "$report" ] || { fail "$file received nothing from $sender"; continue; }
    frames=$(field "$report" frames)
    [ "${frames:-0}" -ge 30 ] || fail "$file got only ${frames:-0} frames from $sender"
    [ "$(field "$report" picture_uid)" = "$sender" ] ||
        fail "$file: the picture of $sender names $(field "$report" picture_uid)"
    heard=$(field "$report" tone_hz)
    [ "${heard:-0}" -ge $((tone - 5)) ] && [ "${heard:-0}" -le $((tone + 5)) ] ||
        fail "$file: the tone of $sender arrived as ${heard:-none} Hz, not $tone"
    grep -q "^member_joined uid=$sender$" "$work/$file" || fail "$file: no join event of $sender"
    grep -q "^member_video uid=$sender on=1$" "$work/$file" ||
        fail "$file: no camera event of $sender"
done

echo "== leaving gives the offline events"
wait_for "$work/a.out" 5 '^member_left uid=2002 ' || fail "member 2001 was not told that 2002 left"

echo "== losing the server gives the connection-lost events"
"$peer" --engine "$engine" --room "$room" --uid 2003 --media-server "$server_url" \
    >"$work/c.out" 2>"$work/c.err" &
c=$!
pids+=("$c")
wait_for "$work/a.out" 20 '^uid=2003 frames=[1-9]' || fail "member 2001 does not receive 2003"
pkill -KILL -x janus
killed=$(date +%s%N)
for member in a c; do
    if wait_for "$work/$member.out" 8 '^connection_lost'; then
        echo "$member: connection lost after $(( ($(date +%s%N) - killed) / 1000000 )) ms or less"
    else
        fail "$member was not told that the server is gone"
    fi
done
for pid in $a $c; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "a member still runs after losing its server"
    wait "$pid"
    status=$?
    [ "$status" -eq 4 ] || fail "a member that lost its server ended with $status, not 4"
done

echo "== an unreachable server fails the join"
start=$(date +%s%N)
"$peer" --engine "$engine" --room "$room" --uid 2004 --media-server http://127.0.0.1:9/janus \
    >"$work/d.out" 2>&1
status=$?
took=$(( ($(date +%s%N) - start) / 1000000 ))
echo "unreachable: status $status after $took ms: $(grep join_failed "$work/d.out")"
[ "$status" -eq 3 ] || fail "the join to an unreachable server ended with $status, not 3"
grep -q '^join_failed code=[1-9]' "$work/d.out" || fail "no join failure with an error code"
[ "$took" -lt 15000 ] || fail "the failed join took $took ms"

if [ "$failures" -gt 0 ]; then
    echo "--- member 2001"; cat "$work/a.out"
    echo "--- janus"; tail -n 20 "$work/janus.log"
    exit 1
fi
echo "PASS"
