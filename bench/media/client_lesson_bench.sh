#!/usr/bin/env bash
# The real client as a teacher with three real students, beside the same client with three
# scripted members, in one run. Needs root, janus, node, xvfb-run, ImageMagick's `import` and
# a built client (build/stage) and pelta-peer (build/tools).
#
#   bench/media/client_lesson_bench.sh [seconds, default 60] [build folder, default build]
#
# Both lessons run one after the other inside a network and process namespace of the bench's
# own (tests/media/in-netns.sh), on one virtual display, with the same copy of the build:
#
# 1. Scripted: the client signs in as the Tencent teacher (scripts/demo/lesson.mjs over the
#    DevTools protocol), creates room 1000 (it becomes 1013) and holds the lesson for the given
#    seconds once three scripted members (PELTA_SDK_SCENARIO, 640x480 at 15 fps each) are shown.
# 2. Real: the same without a scenario, so the engine holds a real room on the project's Janus
#    (scripts/media-server.sh); three pelta-peer students (iLive, 640x480 at 15 fps and a tone
#    each) join room 1013 once the teacher is in it, and the lesson is held as long once the
#    client shows all three.
#
# Over each hold: the client's CPU (user + system time from /proc/<pid>/stat, the client
# process alone and with its QtWebEngineProcess children), and its memory (PSS and RSS from
# /proc/<pid>/smaps_rollup, summed over the same process tree, sampled every few seconds). In
# the real lesson, for each student, what it received from the teacher: the frames delivered
# over the frames the teacher's camera takes (15 a second) in the steady window, and the
# glass-to-glass latency (the time mark drawn into the teacher's picture at capture, read
# after decoding by the student). Goals: every student >= 95% of frames, median latency
# <= 200 ms, and the client's CPU in the real lesson no more than 2x the scripted lesson.
#
# PELTA_BENCH_KEEP=1 keeps the work folder (client logs, screenshots, the peers' output and
# frame logs, Janus's log).
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
STUDENTS=3
FPS=15           # the client's virtual camera: 640 x 480 at 15 frames a second
WARMUP=5         # seconds left out after a student got the teacher's first picture
MEM_EVERY=5      # seconds between memory samples

now() { echo "$EPOCHREALTIME"; }

# Ends the given processes: TERM, up to 15 s of grace, then KILL.
stop_pids() {
    local pid
    for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
    for _ in $(seq 150); do
        local alive=0
        for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        [ "$alive" = 0 ] && break
        sleep 0.1
    done
    for pid in "$@"; do kill -KILL "$pid" 2>/dev/null || true; done
    for pid in "$@"; do wait "$pid" 2>/dev/null || true; done
}

# Prefixes every line with the wall-clock time it arrived at.
stamp_lines() {
    local line
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done
}

# Waits until FILE has a line matching REGEX; false after TIMEOUT seconds, or at once when the
# process PID (optional) has ended.
wait_for_line() {
    local file=$1 regex=$2 timeout=$3 pid=${4:-}
    for _ in $(seq $((timeout * 10))); do
        grep -qE "$regex" "$file" 2>/dev/null && return 0
        if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
            grep -qE "$regex" "$file" 2>/dev/null && return 0
            return 1
        fi
        sleep 0.1
    done
    return 1
}

# The process $1 and all its descendants, one pid a line.
tree_pids() {
    awk -v root="$1" '
        FNR == 1 { pid = FILENAME; sub("/proc/", "", pid); sub("/stat$", "", pid)
                   line = $0; sub(/^.*\) /, "", line); split(line, f, " "); parent[pid] = f[2] }
        END {
            keep[root] = 1; print root
            do {
                grew = 0
                for (p in parent) if (!(p in keep) && (parent[p] in keep)) { keep[p] = 1; grew = 1; print p }
            } while (grew)
        }' /proc/[0-9]*/stat 2>/dev/null
}

# "<client ticks> <client llvmpipe ticks> <tree ticks> <processes in the tree>": user + system
# time of the client process, of its software-OpenGL threads, and of the client with all its
# descendants.
cpu_ticks() {
    local client=$1 gl=0 t tree=0 n=0 p v
    for t in /proc/"$client"/task/*; do
        case "$(cat "$t/comm" 2>/dev/null)" in
            llvmpipe*) v=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$t/stat" 2>/dev/null) &&
                gl=$((gl + ${v:-0})) ;;
        esac
    done
    for p in $(tree_pids "$client"); do
        v=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$p/stat" 2>/dev/null) || continue
        tree=$((tree + ${v:-0}))
        n=$((n + 1))
    done
    echo "$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$client/stat") $gl $tree $n"
}

# "<tid> <user+system ticks> <thread name>" for every thread of a process.
threads() {
    local task
    for task in /proc/"$1"/task/*; do
        awk -v tid="${task##*/}" -v name="$(cat "$task/comm" 2>/dev/null)" '{
            sub(/^.*\) /, ""); print tid, $12 + $13, name }' "$task/stat" 2>/dev/null || true
    done
}

# "<time> <client Pss kB> <client Rss kB> <tree Pss kB> <tree Rss kB> <processes> <client
# ticks>".
memory_sample() {
    local client=$1 p pss rss tpss=0 trss=0 cpss=0 crss=0 n=0
    for p in $(tree_pids "$client"); do
        read -r pss rss <<<"$(awk '$1 == "Pss:" { p = $2 } $1 == "Rss:" { r = $2 }
            END { print p + 0, r + 0 }' "/proc/$p/smaps_rollup" 2>/dev/null)" || continue
        [ "${rss:-0}" -gt 0 ] || continue
        tpss=$((tpss + pss))
        trss=$((trss + rss))
        n=$((n + 1))
        if [ "$p" = "$client" ]; then cpss=$pss; crss=$rss; fi
    done
    echo "$(now) $cpss $crss $tpss $trss $n $(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$client/stat")"
}

# ---- on the virtual display: one lesson of the client ------------------------------------
# lesson <mode scripted|real> <work> <seconds> <room service> <group service>
lesson() {
    local mode=$1 work=$2 seconds=$3 http=$4 https=$5
    local dir=$work/$mode
    mkdir -p "$dir/home" "$dir/docs" "$dir/students"
    cp -a "$work/stage" "$dir/prog"
    rm -rf "$dir/prog/conf"
    # The same settings in both lessons: with a scenario the engine never asks the media server.
    printf '[Deploy]\nRoomService=%s\nUpdateService=%s\nGroupService=%s\nGroupServiceCA=devserver/ca.pem\nProbeUrl=%s/\nMediaServer=%s\n' \
        "$http" "$http" "$https" "$http" "$MEDIA_URL" >"$dir/prog/deploy.ini"

    local port
    port=$(node -e "const s = require('net').createServer();
        s.listen(0, '127.0.0.1', () => { console.log(s.address().port); s.close(); });")
    (
        cd "$dir/prog" || exit 126
        export HOME="$dir/home" XDG_DOCUMENTS_DIR="$dir/docs" XDG_CONFIG_HOME="$dir/home/.config" \
            PELTA_UNATTENDED=1 PELTA_DISABLE_GPU=1 QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$port"
        if [ "$mode" = scripted ]; then
            export PELTA_SDK_SCENARIO="$work/scenario.json"
        else
            unset PELTA_SDK_SCENARIO
        fi
        exec setpriv --pdeathsig KILL ./PeltaClient
    ) >"$dir/client.out" 2>&1 &
    local client=$!
    CLIENT_PID=$client
    node --experimental-websocket "$ROOT/scripts/demo/lesson.mjs" --port "$port" \
        --documents "$dir/docs" --shots "$dir/shots" --members "$STUDENTS" --hold "$seconds" \
        --record-seconds 0 > >(stamp_lines >"$dir/lesson.out") 2>"$dir/lesson.err" &
    local driver=$!
    DRIVER_PID=$driver

    if ! wait_for_line "$dir/lesson.out" 'demo: in room ' 180 "$driver"; then
        echo "$mode lesson: the teacher did not get into a room:" >&2
        cat "$dir/lesson.out" "$dir/lesson.err" >&2
        return 1
    fi
    local room
    room=$(sed -n 's/^[0-9.]* demo: in room \([0-9]*\),.*/\1/p' "$dir/lesson.out" | head -n1)
    echo "$mode lesson: the teacher is in room $room" >&2
    STUDENT_PIDS=()
    if [ "$mode" = real ]; then
        local n
        for n in $(seq "$STUDENTS"); do
            now >"$dir/students/$n.started"
            LD_LIBRARY_PATH="$work/stage" setpriv --pdeathsig KILL "$work/bin/pelta-peer" \
                --engine ilive --room "$room" --uid "300$n" --name "student$n" \
                --media-server "$MEDIA_URL" --frame-log "$dir/students/$n.frames" \
                > >(stamp_lines >"$dir/students/$n.out") 2>"$dir/students/$n.err" &
            STUDENT_PIDS+=("$!")
        done
    fi
    if ! wait_for_line "$dir/lesson.out" 'demo: holding' 120 "$driver"; then
        echo "$mode lesson: the client never showed $STUDENTS remote members:" >&2
        cat "$dir/lesson.out" "$dir/lesson.err" >&2
        for n in $(seq "${#STUDENT_PIDS[@]}"); do cat "$dir/students/$n.out" >&2; done
        return 1
    fi
    cpu_ticks "$client" >"$dir/ticks0"
    threads "$client" >"$dir/threads0"
    now >"$dir/wall0"
    local others=""
    if [ "$mode" = real ]; then
        others="$(pgrep -x janus | head -n1) ${STUDENT_PIDS[*]}"
        for p in $others; do awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$p/stat"; done \
            >"$dir/others0"
    fi
    # The readings end half a second before the driver ends the hold (its "holding" line's
    # stamp + the seconds), while every thread of the lesson still runs.
    local held_at end_us
    held_at=$(awk '$2 == "demo:" && $3 == "holding" { print $1; exit }' "$dir/lesson.out")
    end_us=$(awk -v h="$held_at" -v s="$seconds" 'BEGIN { printf "%.0f", (h + s - 0.5) * 1e6 }')
    : >"$dir/memory"
    local next=0
    while [ "${EPOCHREALTIME/./}" -lt "$end_us" ]; do
        if ! kill -0 "$driver" 2>/dev/null || ! kill -0 "$client" 2>/dev/null; then
            echo "$mode lesson: the lesson ended before the hold was over:" >&2
            cat "$dir/lesson.out" "$dir/lesson.err" >&2
            return 1
        fi
        if [ "$SECONDS" -ge "$next" ]; then
            memory_sample "$client" >>"$dir/memory"
            next=$((SECONDS + MEM_EVERY))
        fi
        sleep 0.1
    done
    cpu_ticks "$client" >"$dir/ticks1"
    threads "$client" >"$dir/threads1"
    now >"$dir/wall1"
    memory_sample "$client" >>"$dir/memory"
    if [ "$mode" = real ]; then
        for p in $others; do awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$p/stat"; done \
            >"$dir/others1"
        # Students still in the room at the end of the hold: all of them, or the lesson is void.
        for n in $(seq "$STUDENTS"); do
            if ! kill -0 "${STUDENT_PIDS[$((n - 1))]}" 2>/dev/null; then
                echo "real lesson: student$n ended during the lesson:" >&2
                cat "$dir/students/$n.out" "$dir/students/$n.err" >&2
                return 1
            fi
        done
        stop_pids "${STUDENT_PIDS[@]}"
        STUDENT_PIDS=()
    fi
    local status=0
    wait "$driver" || status=$?
    DRIVER_PID=""
    stop_pids "$client"
    CLIENT_PID=""
    if [ "$status" != 0 ]; then
        echo "$mode lesson: the lesson driver failed (status $status):" >&2
        cat "$dir/lesson.out" "$dir/lesson.err" >&2
        return 1
    fi
    echo "$mode lesson: done" >&2
}

on_display() {
    local work=$1 seconds=$2 http=$3 https=$4
    CLIENT_PID="" DRIVER_PID="" STUDENT_PIDS=()
    trap 'stop_pids ${DRIVER_PID:-} ${CLIENT_PID:-} "${STUDENT_PIDS[@]}"' EXIT
    trap 'exit 143' TERM
    lesson scripted "$work" "$seconds" "$http" "$https"
    lesson real "$work" "$seconds" "$http" "$https"
}

# ---- inside the namespace: the servers, then the display ---------------------------------
inner() {
    local work=$1 seconds=$2
    STARTED=()
    trap 'stop_pids "${STARTED[@]}"' EXIT
    trap 'exit 143' TERM
    trap 'exit 130' INT
    mkdir -p "$work/tmp"

    setpriv --pdeathsig KILL "$work/bin/pelta-devserver" --http-port 0 --https-port 0 --demo --quiet \
        --cert "$work/stage/devserver/server.pem" --key "$work/stage/devserver/server-key.pem" \
        >"$work/devserver.log" 2>&1 &
    STARTED+=("$!")
    if ! wait_for_line "$work/devserver.log" listening 20; then
        echo "the dev server did not start:" >&2
        cat "$work/devserver.log" >&2
        exit 1
    fi
    local ports
    ports=$(grep -m1 -o 'http://127.0.0.1:[0-9]* https://127.0.0.1:[0-9]*' "$work/devserver.log")

    TMPDIR="$work/tmp" setpriv --pdeathsig KILL bash "$ROOT/scripts/media-server.sh" \
        --http-port 18088 --ice-interface pelta0 --log "$work/janus.log" \
        >"$work/media-server.out" 2>&1 &
    STARTED+=("$!")
    if ! wait_for_line "$work/media-server.out" '^media server ' 30; then
        echo "the media server did not start:" >&2
        cat "$work/media-server.out" >&2
        exit 1
    fi
    MEDIA_URL=$(sed -n 's/^media server //p' "$work/media-server.out")
    export MEDIA_URL

    # The namespace's first process is in-netns.sh's shell, so xvfb-run is not.
    setpriv --pdeathsig KILL xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
        bash "$HERE/client_lesson_bench.sh" --on-display "$work" "$seconds" "${ports%% *}" \
        "${ports##* }" &
    STARTED+=("$!")
    local status=0
    wait "${STARTED[-1]}" || status=$?
    unset 'STARTED[-1]'
    exit "$status"
}

case "${1:-}" in
    --inner) shift; inner "$@" ;;
    --on-display) shift; on_display "$@"; exit 0 ;;
esac

# ---- outside: set up, run inside the namespace, analyse ----------------------------------
SECS=${1:-60}
BUILD=$(cd "${2:-$ROOT/build}" && pwd)
if ! [[ $SECS =~ ^[0-9]+$ ]] || [ "$SECS" -lt 15 ]; then
    echo "usage: $0 [seconds >= 15, default 60] [build folder]" >&2
    exit 2
fi
for tool in "$BUILD/stage/PeltaClient" "$BUILD/tools/pelta-peer" "$BUILD/tools/pelta-devserver" \
    janus node xvfb-run import setpriv unshare ip; do
    if ! command -v "$tool" >/dev/null; then
        echo "client lesson bench: $tool is missing" >&2
        exit 1
    fi
done

WORK=$(mktemp -d /tmp/pelta-client-lesson.XXXXXX)
TAG=$(basename "$WORK")
cleanup() {
    if [ -n "${INNER_PID:-}" ]; then stop_pids "$INNER_PID"; fi
    if [ "${PELTA_BENCH_KEEP:-0}" = 1 ]; then
        echo "work folder kept: $WORK"
    else
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# One copy of the build for both lessons and the students, so that a rebuild meanwhile
# changes nothing. pelta-peer finds the engines of the copy through LD_LIBRARY_PATH.
cp -a "$BUILD/stage" "$WORK/stage"
mkdir -p "$WORK/bin"
cp "$BUILD/tools/pelta-peer" "$BUILD/tools/pelta-devserver" "$WORK/bin/"
node -e "
const members = [];
for (let i = 0; i < $STUDENTS; ++i) {
    members.push({id: 'member' + (i + 1), join_ms: 500 + 200 * i, video: 'pattern',
                  width: 640, height: 480, fps: 15});
}
console.log(JSON.stringify({members}));" >"$WORK/scenario.json"

LOAD_BEFORE=$(uptime)
echo "client lesson bench: ${SECS} s per lesson, $STUDENTS remote members, work folder $WORK"
echo "build: $BUILD (PeltaClient of $(date -r "$BUILD/stage/PeltaClient" '+%F %T'))"
echo "load before: $LOAD_BEFORE"
setpriv --pdeathsig TERM bash "$ROOT/tests/media/in-netns.sh" \
    bash "$HERE/client_lesson_bench.sh" --inner "$WORK" "$SECS" &
INNER_PID=$!
status=0
wait "$INNER_PID" || status=$?
INNER_PID=""
LOAD_AFTER=$(uptime)
if [ "$status" = 77 ]; then
    echo "SKIP: no network namespace could be made (run as root)"
    exit 77
fi
if [ "$status" != 0 ]; then
    echo "client lesson bench: the run failed (status $status)" >&2
    PELTA_BENCH_KEEP=1
    exit 1
fi

LEFT=$(pgrep -af "$TAG" | grep -v -e "^$$ " || true)
LEFT_NOTE="none"
[ -z "$LEFT" ] || LEFT_NOTE="LEFT OVER: $LEFT"

HZ=$(getconf CLK_TCK)
ODD=()

# -- the client's CPU and memory in each lesson --
declare -A CPU CPU_TREE CPU_GL WALL MEM
for mode in scripted real; do
    d=$WORK/$mode
    read -r c0 g0 t0 n0 <"$d/ticks0"
    read -r c1 g1 t1 n1 <"$d/ticks1"
    w=$(awk -v a="$(cat "$d/wall0")" -v b="$(cat "$d/wall1")" 'BEGIN { printf "%.1f", b - a }')
    WALL[$mode]=$w
    CPU[$mode]=$(awk -v t=$((c1 - c0)) -v hz="$HZ" -v w="$w" 'BEGIN { printf "%.1f", 100 * t / hz / w }')
    CPU_GL[$mode]=$(awk -v t=$((g1 - g0)) -v hz="$HZ" -v w="$w" 'BEGIN { printf "%.1f", 100 * t / hz / w }')
    CPU_TREE[$mode]=$(awk -v t=$((t1 - t0)) -v hz="$HZ" -v w="$w" 'BEGIN { printf "%.1f", 100 * t / hz / w }')
    [ "$n0" = "$n1" ] || ODD+=("$mode lesson: the client's process tree had $n0 processes at the start of the hold and $n1 at its end (a process that ended inside the hold is not counted)")
    # Mean and peak over the samples, MB.
    MEM[$mode]=$(awk '{ n++; cp += $2; cr += $3; tp += $4; tr += $5
                        if ($4 > mtp) mtp = $4; if ($5 > mtr) mtr = $5; procs = $6 }
        END { printf "%d %.0f %.0f %.0f %.0f %.0f %.0f %d", n, cp / n / 1024, cr / n / 1024,
              tp / n / 1024, mtp / 1024, tr / n / 1024, mtr / 1024, procs }' "$d/memory")
done
# Where the client's time went: its busiest threads over the hold, by thread name (threads that
# ended inside the hold are not counted), and its CPU between memory samples.
busiest() {
    awk -v hz="$HZ" -v w="$2" 'FNR == 1 { f++ }
        { tid = $1; t = $2; $1 = ""; $2 = ""; sub(/^ +/, "") }
        f == 1 { a[tid] = t }
        f == 2 { d = t - (tid in a ? a[tid] : 0); n[$0] += d }
        END { for (k in n) if (n[k] > 0) printf "%.1f %s\n", 100 * n[k] / hz / w, k }' \
        "$1/threads0" "$1/threads1" | sort -rn | head -8 |
        awk '{ v = $1; $1 = ""; printf "%s%s %s%%", (NR > 1 ? ", " : ""), substr($0, 2), v }'
}
declare -A THREADS STEPS
for mode in scripted real; do
    THREADS[$mode]=$(busiest "$WORK/$mode" "${WALL[$mode]}")
    STEPS[$mode]=$(awk -v hz="$HZ" 'NR > 1 && $1 > t { printf "%s%.0f", (n++ ? " " : ""), 100 * ($7 - c) / hz / ($1 - t) }
        { t = $1; c = $7 }' "$WORK/$mode/memory")
done
read -r cpu_ratio tree_ratio <<<"$(awk -v a="${CPU[scripted]}" -v b="${CPU[real]}" \
    -v ta="${CPU_TREE[scripted]}" -v tb="${CPU_TREE[real]}" 'BEGIN {
    printf "%.2f %.2f\n", (a > 0 ? b / a : 0), (ta > 0 ? tb / ta : 0) }')"
cpu_ok=$(awk -v r="$cpu_ratio" 'BEGIN { print (r > 0 && r <= 2) ? "PASS" : "FAIL" }')
tree_ok=$(awk -v r="$tree_ratio" 'BEGIN { print (r > 0 && r <= 2) ? "PASS" : "FAIL" }')

# The other processes of the real lesson over its hold (Janus and the students).
OTHERS=$(paste "$WORK/real/others0" "$WORK/real/others1" | awk -v hz="$HZ" -v w="${WALL[real]}" '
    { printf "%s%s %.1f%%", (NR > 1 ? ", " : ""), (NR == 1 ? "janus" : "student" NR - 1),
      100 * ($2 - $1) / hz / w }')

# -- what each student received from the teacher --
INTERP='
function interp(n, T, V, x,    i) {
    if (n == 0) return 0
    if (x <= T[1]) return V[1]
    for (i = 1; i < n; ++i)
        if (x < T[i + 1]) return V[i] + (V[i + 1] - V[i]) * (x - T[i]) / (T[i + 1] - T[i])
    return V[n]
}'
source "$ROOT/tests/media/lesson-clients.sh"
TEACHER_MARK=$(ilive_label teacher)
HOLD_START=$(awk '$2 == "demo:" && $3 == "holding" { print $1; exit }' "$WORK/real/lesson.out")
HOLD_STOP=$(cat "$WORK/real/wall1")
ALL_LAT=$WORK/real/all.lat
: >"$ALL_LAT"
ROWS=()
pass_count=0
for n in $(seq "$STUDENTS"); do
    out=$WORK/real/students/$n.out
    lat_file=$WORK/real/students/$n.from-teacher
    awk '$1 == "teacher" { print ++k, $2, $3 }' "$WORK/real/students/$n.frames" >"$lat_file"
    # The student's counter is read later by the median latency, so that a picture is compared
    # with the moment the teacher's camera took it.
    shift_ms=$(awk '$2 >= 0 { print $2 }' "$lat_file" | sort -n |
        awk '{ v[NR] = $1 } END { print NR ? v[int((NR + 1) / 2)] : 0 }')
    read -r A B recvA recvB first drops <<<"$(awk -v start="$HOLD_START" -v stop="$HOLD_STOP" \
        -v warm="$WARMUP" -v d="$shift_ms" "$INTERP"'
        $2 == "uid=teacher" {
            v = $3; sub("frames=", "", v); v += 0
            if (nr > 0 && v < RV[nr]) drops++
            nr++; RT[nr] = $1; RV[nr] = v
            if (first == "" && v > 0) first = $1 }
        END {
            a = start
            if (first != "" && first + warm > a) a = first + warm
            b = stop
            if (nr > 0 && RT[nr] - d / 1000 < b) b = RT[nr] - d / 1000
            printf "%.3f %.3f %.2f %.2f %s %d\n", a, b, interp(nr, RT, RV, a + d / 1000),
                interp(nr, RT, RV, b + d / 1000), (first == "" ? "none" : first), drops + 0
        }' "$out")"
    lo=$(awk -v x="$recvA" 'BEGIN { printf "%d", x + 0.5 }')
    hi=$(awk -v x="$recvB" 'BEGIN { printf "%d", x + 0.5 }')
    awk -v lo="$lo" -v hi="$hi" '$1 > lo && $1 <= hi' "$lat_file" >"$lat_file.win"
    unreadable=$(awk '$2 < 0' "$lat_file.win" | wc -l)
    wrong=$(awk -v m="$TEACHER_MARK" '$2 >= 0 && $3 != m' "$lat_file.win" | wc -l)
    awk '$2 >= 0 { print $2 }' "$lat_file.win" >>"$ALL_LAT"
    read -r marks med p95 <<<"$(awk '$2 >= 0 { print $2 }' "$lat_file.win" | sort -n | awk '
        { v[NR] = $1 }
        END {
            if (!NR) { print 0, -1, -1; exit }
            m = int(NR * 0.5); if (m < NR * 0.5) m++; if (m < 1) m = 1
            p = int(NR * 0.95); if (p < NR * 0.95) p++; if (p < 1) p = 1
            print NR, v[m], v[p] }')"
    row=$(awk -v s="student$n" -v a="$A" -v b="$B" -v ra="$recvA" -v rb="$recvB" -v fps="$FPS" \
        -v med="$med" -v p95="$p95" -v n="$marks" -v un="$unreadable" -v wr="$wrong" 'BEGIN {
            win = b - a; sent = fps * win; recv = rb - ra
            pct = sent > 0 ? 100 * recv / sent : 0
            ok = (win > 0 && med >= 0 && med <= 200 && pct >= 95 && wr == 0)
            printf "%-10s %6.1f %7.1f %7.1f %7.2f%% %6d %6d %6d %4d %4d  %s\n",
                s, win, sent, recv, pct, med, p95, n, un, wr, ok ? "PASS" : "FAIL" }')
    ROWS+=("$row")
    case "$row" in *PASS) pass_count=$((pass_count + 1)) ;; esac
    if [ "$first" = none ]; then
        ODD+=("student$n never received a picture of the teacher")
    else
        WARM+="student$n $(awk -v f="$first" -v s="$(cat "$WORK/real/students/$n.started")" \
            'BEGIN { printf "%.1f", f - s }') s; "
    fi
    [ "$drops" -gt 0 ] && ODD+=("student$n saw the teacher's counter go back $drops time(s) (the teacher left and came back)")
    [ "$unreadable" -gt 0 ] && ODD+=("student$n: $unreadable picture(s) of the teacher had no readable time mark")
    [ "$wrong" -gt 0 ] && ODD+=("student$n: $wrong picture(s) under the teacher's uid carried another sender's mark")
    # Anything a student wrote on its error output (it is stopped after the readings).
    if [ -s "$WORK/real/students/$n.err" ]; then
        ODD+=("student$n wrote on its error output (ended after the readings): $(head -c 300 "$WORK/real/students/$n.err" | tr '\n' ' ')")
    fi
    TONES+="student$n hears the teacher at $(awk '$2 == "uid=teacher" { t = $7 } END { sub("tone_hz=", "", t); print t + 0 }' "$out") Hz; "
done
read -r all_n all_med all_p95 <<<"$(sort -n "$ALL_LAT" | awk '
    { v[NR] = $1 }
    END {
        if (!NR) { print 0, -1, -1; exit }
        m = int(NR * 0.5); if (m < NR * 0.5) m++
        p = int(NR * 0.95); if (p < NR * 0.95) p++
        print NR, v[m], v[p] }')"
lat_ok=$(awk -v m="$all_med" 'BEGIN { print (m >= 0 && m <= 200) ? "PASS" : "FAIL" }')

mem_row() {
    read -r _ cp cr tp tpmax tr trmax procs <<<"${MEM[$1]}"
    printf '%-9s %5.1f %7s %7s %7s %8s %8s %8s %8s %5s\n' "$1" "${WALL[$1]}" "${CPU[$1]}%" \
        "${CPU_GL[$1]}%" "${CPU_TREE[$1]}%" "$cp/$cr" "$tp" "$tpmax" "$tr/$trmax" "$procs"
}

echo
echo "== The client: scripted lesson vs real lesson, ${SECS} s each, $STUDENTS remote members 640x480@15 + camera =="
echo "CPU: user + system time from /proc/<pid>/stat over the hold, in percent of one core, of the"
echo "client process (and of its llvmpipe threads: software OpenGL under Xvfb), and of the client"
echo "with its QtWebEngineProcess children. Memory: /proc/<pid>/smaps_rollup every ${MEM_EVERY} s of the"
echo "hold, in MB: the client process's mean PSS/RSS; the tree's mean and peak PSS; the tree's"
echo "mean/peak RSS (RSS counts shared pages once per process, PSS shares them out)."
printf '%-9s %5s %7s %7s %7s %8s %8s %8s %8s %5s\n' lesson hold_s client gl tree \
    cl_pss/rss tr_pss tr_pssmx tr_rss/mx procs
mem_row scripted
mem_row real
echo "real / scripted CPU: client ${cpu_ratio}x (goal <= 2x) $cpu_ok; with its children ${tree_ratio}x $tree_ok"
echo "client CPU between the memory samples (percent of one core):"
echo "  scripted: ${STEPS[scripted]}"
echo "  real:     ${STEPS[real]}"
echo "client's busiest threads (percent of one core over the hold):"
echo "  scripted: ${THREADS[scripted]}"
echo "  real:     ${THREADS[real]}"
echo "other processes of the real lesson (percent of one core over its hold): $OTHERS"
echo
echo "== What each student received from the teacher (real lesson) =="
echo "Students: pelta-peer, engine ilive, room of the teacher. Each prints once a second how many"
echo "pictures of the teacher it has decoded; the bench stamps each line when it arrives. Window:"
echo "the hold, starting no earlier than ${WARMUP} s after the student's first picture of the teacher."
echo "Expected = ${FPS} frames a second of the window (the teacher's virtual camera keeps that rate;"
echo "the client reports no count of its own). Received = the student's counter interpolated to the"
echo "window's ends, read later by the median latency; about one frame of error at each end."
echo "Latency: the time mark drawn into the teacher's picture at capture -> decoded at the"
echo "student, from the student's frame log, frames received inside the window."
echo "Goals: received >= 95%, median latency <= 200 ms."
printf '%-10s %6s %7s %7s %8s %6s %6s %6s %4s %4s  %s\n' student win_s expect recv deliv \
    med_ms p95_ms marks unrd wrng goal
for row in "${ROWS[@]}"; do echo "$row"; done
echo "all students: $all_n frames, latency median ${all_med} ms, p95 ${all_p95} ms"
echo "teacher's first picture after the student started: ${WARM:-none}"
echo "tones: ${TONES:-none}"
echo
echo "== Summary (${SECS} s per lesson) =="
echo "students getting >= 95% of the teacher's frames with median <= 200 ms: $pass_count of $STUDENTS"
echo "latency over all students: median ${all_med} ms (goal <= 200) $lat_ok, p95 ${all_p95} ms"
echo "client CPU: scripted ${CPU[scripted]}%, real ${CPU[real]}% -> ${cpu_ratio}x (goal <= 2x) $cpu_ok"
echo "client + children CPU: scripted ${CPU_TREE[scripted]}%, real ${CPU_TREE[real]}% -> ${tree_ratio}x"
read -r _ _ _ tps _ _ _ _ <<<"${MEM[scripted]}"
read -r _ _ _ tpr _ _ _ _ <<<"${MEM[real]}"
echo "client + children memory (mean PSS): scripted ${tps} MB, real ${tpr} MB"
for o in "${ODD[@]}"; do echo "note: $o"; done
echo "load before: $LOAD_BEFORE"
echo "load after:  $LOAD_AFTER"
echo "processes left over: $LEFT_NOTE"
