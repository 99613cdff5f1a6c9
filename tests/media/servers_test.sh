#!/usr/bin/env bash
# More rooms than one server carries: with two media servers listed, rooms spread over both
# (each room on the server a stable hash of vendor and room picks), and the members of each room
# still meet. Runs inside a network namespace of its own (in-netns.sh).
#   servers_test.sh <pelta-peer> <source folder>
set -uo pipefail
peer=$1
source=$2
work=$(mktemp -d)
# shellcheck source=test-lib.sh
source "$(dirname "$0")/test-lib.sh"
trap cleanup EXIT

# The rooms a server holds, as the descriptions the engines gave them ("agora <room>").
rooms_on() {
    local url=$1 session handle
    session=$(curl -fsS -X POST -d '{"janus":"create","transaction":"t"}' "$url" |
        sed -n 's/.*"id":\([0-9]*\).*/\1/p')
    handle=$(curl -fsS -X POST \
        -d '{"janus":"attach","plugin":"janus.plugin.videoroom","transaction":"t"}' \
        "$url/$session" | sed -n 's/.*"id":\([0-9]*\).*/\1/p')
    curl -fsS -X POST -d '{"janus":"message","body":{"request":"list"},"transaction":"t"}' \
        "$url/$session/$handle" | grep -o '"description":"[^"]*"' | cut -d'"' -f4
    curl -fsS -X POST -d '{"janus":"destroy","transaction":"t"}' "$url/$session" >/dev/null
}

one=http://127.0.0.1:18088/janus
two=http://127.0.0.1:18089/janus
servers="$one,$two"
n=0
for port_range in "18088 20000-20499" "18089 20500-20999"; do
    read -r port range <<<"$port_range"
    bash "$source/scripts/media-server.sh" --http-port "$port" --rtp-ports "$range" \
        --ice-interface pelta0 --log "$work/janus-$port.log" >"$work/server-$port.out" 2>&1 &
    pids+=($!)
    wait_for "$work/server-$port.out" 20 "^media server http://127.0.0.1:$port/janus$" ||
        { echo "FAIL: media server $port did not start"; exit 1; }
    n=$((n + 1))
done

# First members of rooms 5001, 5002, ... until one room sits on each server.
declare -A room_of_server
uid=3000
for room in $(seq 5001 5016); do
    uid=$((uid + 1))
    "$peer" --engine agora --room "$room" --uid "$uid" --media-server "$servers" \
        >"$work/first-$room.out" 2>&1 &
    pids+=($!)
    wait_for "$work/first-$room.out" 20 '^joined ' || { fail "room $room: no entry"; continue; }
    for url in "$one" "$two"; do
        if rooms_on "$url" | grep -qx "agora $room"; then
            [ -z "${room_of_server[$url]:-}" ] && room_of_server[$url]=$room
        fi
    done
    [ -n "${room_of_server[$one]:-}" ] && [ -n "${room_of_server[$two]:-}" ] && break
done
echo "rooms: ${room_of_server[$one]:-none} on $one, ${room_of_server[$two]:-none} on $two"
[ -n "${room_of_server[$one]:-}" ] && [ -n "${room_of_server[$two]:-}" ] ||
    { fail "the rooms did not spread over both servers"; exit 1; }
for url in "$one" "$two"; do
    other=$one
    [ "$url" = "$one" ] && other=$two
    rooms_on "$other" | grep -qx "agora ${room_of_server[$url]}" &&
        fail "room ${room_of_server[$url]} is on both servers"
done

# A second member of each room, listing the servers in another order with blanks: it meets
# the first one all the same.
for url in "$one" "$two"; do
    room=${room_of_server[$url]}
    "$peer" --engine agora --room "$room" --uid 4000 --media-server " $two , $one " \
        --seconds 4 >"$work/second-$room.out" 2>&1
    report=$(grep -E '^uid=30[0-9]+ frames=' "$work/second-$room.out" | tail -n 1)
    echo "room $room: the second member received: ${report:-nothing}"
    frames=$(sed -n 's/.* frames=\([0-9]*\) .*/\1/p' <<<"$report")
    [ "${frames:-0}" -ge 15 ] || fail "room $room: the members did not meet"
    grep -q '^uid=4000 frames=[1-9]' "$work/first-$room.out" ||
        fail "room $room: the first member received nothing from the second"
done

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
