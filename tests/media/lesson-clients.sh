# Shared by the tests that hold a lesson between real clients (sourced, not run): a dev server,
# program folders with a driver page, a client per process namespace and display, and what a
# client's screen and log show. Needs $build (the build folder) and $source (the source folder).

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=test-lib.sh
source "$here/test-lib.sh"

# The number a picture of iLive member `identifier` is marked with: the identifier itself when
# it is a short number, else its 32-bit FNV-1a hash.
ilive_label() {
    local id=$1 hash=2166136261 i c
    if [[ $id =~ ^[0-9]{1,9}$ ]]; then
        echo $((10#$id))
        return
    fi
    for ((i = 0; i < ${#id}; i++)); do
        printf -v c '%d' "'${id:i:1}"
        hash=$(((hash ^ c) * 16777619 & 0xffffffff))
    done
    echo "$hash"
}

# Starts the dev server with the demo accounts, ended with the caller at the latest; sets
# dev_http and dev_https. Arguments before it (e.g. `ip netns exec host`) prefix the command.
start_devserver() {
    local out=$work/devserver.out
    "$@" setpriv --pdeathsig KILL "$build/tools/pelta-devserver" --http-port 0 --https-port 0 \
        --demo --cert "$build/stage/devserver/server.pem" \
        --key "$build/stage/devserver/server-key.pem" >"$out" 2>&1 &
    pids+=($!)
    wait_for "$out" 10 'listening' || { cat "$out"; echo "FAIL: the dev server did not start"; exit 1; }
    local ports
    ports=$(grep -m1 -o 'http://127.0.0.1:[0-9]* https://127.0.0.1:[0-9]*' "$out")
    dev_http=${ports%% *}
    dev_https=${ports##* }
}

# A program folder <folder>/prog: the staged client, its deploy.ini (<room service URL>
# <group service URL> <media server URL>) and the driver page running <steps> (see
# driver-page.html).
make_client() {
    local folder=$1 room_service=$2 group_service=$3 media_server=$4 steps=$5
    mkdir -p "$folder"
    cp -a "$build/stage" "$folder/prog"
    rm -rf "$folder/prog/conf"
    cat >"$folder/prog/deploy.ini" <<INI
[Deploy]
RoomService=$room_service
UpdateService=$room_service
GroupService=$group_service
GroupServiceCA=devserver/ca.pem
GroupAdminSig=devserver-admin-sig
GroupAdminAccount=admin
ProbeUrl=$room_service/
MediaServer=$media_server
INI
    local page
    page=$(<"$here/driver-page.html")
    printf '%s%s%s\n' "${page%%@STEPS@*}" "$steps" "${page#*@STEPS@}" >"$folder/prog/pages/main.html"
}

# Starts the client of <folder> in a process namespace of its own, on a display of its own
# (xvfb-run inside that namespace); waits until the display is known. Arguments after the
# folder (e.g. `ip netns exec host`) prefix the command.
start_client() {
    local folder=$1
    shift
    "$@" unshare --pid --fork --mount-proc --kill-child -- bash -c \
        'xvfb-run -a -s "-screen 0 1280x800x24 -noreset" bash "$0" "$1"; exit $?' \
        "$here/client-on-display.sh" "$folder" >"$folder/run.txt" 2>&1 &
    pids+=($!)
    wait_for "$folder/display" 20 ':' || { cat "$folder/run.txt"; echo "FAIL: no display for $folder"; exit 1; }
}

client_log() {
    find "$1/docs/Pelta/Log" -name '*.log' 2>/dev/null | sort | xargs -r cat
}

# Waits up to $2 seconds for text $3 in the client log of folder $1; a failure of the page
# ends the wait at once.
wait_log() {
    local folder=$1 seconds=$2 text=$3 log
    for _ in $(seq $((seconds * 5))); do
        log=$(client_log "$folder")
        grep -qF -- "$text" <<<"$log" && return 0
        grep -q 'E2E-FAIL' <<<"$log" && return 1
        sleep 0.2
    done
    return 1
}

# The events the page of folder $1 received, one "<name> <value>" a line, in order.
page_events() {
    client_log "$1" | sed -n 's/.*\]ClientMessage //p'
}

on_display() {
    local folder=$1
    shift
    local display auth
    read -r display auth <"$folder/display"
    DISPLAY=$display XAUTHORITY=$auth "$@"
}

# The viewable 240 by 180 windows of the client's main window, as "x y" lines.
video_windows() {
    local folder=$1 main
    main=$(on_display "$folder" xdotool search --all --onlyvisible --name '^Pelta Client$' 2>/dev/null | head -n1)
    [ -n "$main" ] || return 0
    on_display "$folder" xwininfo -tree -id "$main" 2>/dev/null |
        sed -En 's/^\s*(0x[0-9a-f]+) .* 240x180\+-?[0-9]+\+-?[0-9]+\s+\+(-?[0-9]+)\+(-?[0-9]+)\s*$/\1 \2 \3/p' |
        while read -r id x y; do
            on_display "$folder" xwininfo -id "$id" 2>/dev/null | grep -q IsViewable && echo "$x $y"
        done
}

# The mark in the picture at x y (240 by 180) of the client's screen, as "<sender> <time>" (the
# sender's wall clock in milliseconds, modulo 2^32), if the picture carries one: two rows, each
# a white and a black block, then 32 black or white blocks, one bit each, most significant
# first; blocks of 6 pixels from row 112.
mark_at() {
    local folder=$1 x=$2 y=$3
    on_display "$folder" import -window root -crop "240x180+$x+$y" "$folder/shown.png" 2>/dev/null &&
        convert "$folder/shown.png" -colorspace gray -depth 8 "gray:$folder/shown.gray" 2>/dev/null ||
        return 1
    od -An -v -tu1 -w240 "$folder/shown.gray" | awk '
        { n = split($0, v, " "); for (i = 1; i <= n; i++) p[NR - 1, i - 1] = v[i] }
        function block(bx, by,    r, c, s) {
            s = 0
            for (r = by + 1; r < by + 5; r++) for (c = bx + 1; c < bx + 5; c++) s += p[r, c]
            return int(s / 16)
        }
        function row(by,    i, l, value) {
            if (block(0, by) < 160 || block(6, by) > 96) exit 1
            value = 0
            for (i = 2; i < 34; i++) {
                l = block(i * 6, by)
                if (l > 96 && l < 160) exit 1
                value = value * 2 + (l >= 160)
            }
            return value
        }
        END {
            if (NR != 180) exit 1
            printf "%d %d\n", row(112), row(118)
        }'
}

# The wall clock in milliseconds, modulo 2^32, as the marks carry it.
now_ms() {
    echo $(($(date +%s%3N) & 0xffffffff))
}

# Waits up to $2 seconds until a video window of the client of folder $1 shows a picture marked
# with sender $3 (and, given $4, sent at or after that time of now_ms); prints the senders the
# windows showed last.
wait_shown() {
    local folder=$1 seconds=$2 label=$3 since=${4:-} end shown marks sender time
    end=$((SECONDS + seconds))
    while [ "$SECONDS" -lt "$end" ]; do
        marks=$(video_windows "$folder" | while read -r x y; do mark_at "$folder" "$x" "$y" || echo none; done)
        shown=$(awk '{print $1}' <<<"$marks" | xargs)
        while read -r sender time; do
            [ "$sender" = "$label" ] || continue
            # After $since, modulo 2^32.
            [ -z "$since" ] || [ $(((time - since) & 0xffffffff)) -lt $((1 << 31)) ] || continue
            echo "$shown"
            return 0
        done <<<"$marks"
        sleep 0.5
    done
    echo "${shown:-no video window}"
    return 1
}
