#!/usr/bin/env bash
# Media benchmark: real rooms on the project's Janus media server, all inside a network
# namespace of the bench's own (nothing leaves the machine). Needs root, janus and GStreamer.
#
#   bench/media/media_bench.sh [seconds, default 60] [engine agora|ilive, default agora]
#
# 1. Lesson: a teacher and two students (pelta-peer, 640x480 at 15 fps with a tone each) in one
#    room for the given seconds. For every receiver and sender: glass-to-glass latency (the
#    time mark drawn into the picture at capture, read back after decoding at the receiver),
#    median and p95 over the steady window, and the frames delivered over the frames sent in
#    that same window.
# 2. Publishing CPU: one pelta-peer alone in a room (camera and tone, nobody subscribing) and,
#    at the same time, a gst-launch-1.0 pipeline doing the same capture and encoding with the
#    same settings; the CPU of each over a 20 s steady window, read from /proc/<pid>/stat.
#
# PELTA_BENCH_KEEP=1 keeps the work folder (the peers' output, frame logs, Janus's log).
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
PEER="${PELTA_PEER:-$ROOT/build/tools/pelta-peer}"
WARMUP=5         # seconds left out after the first picture of a sender arrives
CPU_WARMUP=5     # seconds left out after the lone publisher joined
CPU_WINDOW=20    # seconds of the CPU reading
ROOM_LESSON=4701
ROOM_ALONE=4703
TEACHER=1001
STUDENTS=(2001 2002)
declare -A TONE=([1001]=440 [2001]=550 [2002]=660)
declare -A ROLE=([1001]=teacher [2001]=student1 [2002]=student2)
GST_VIDEO='videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=640,height=480,framerate=15/1 ! vp8enc deadline=1 cpu-used=8 end-usage=cbr lag-in-frames=0 keyframe-max-dist=45 error-resilient=default threads=1 target-bitrate=400000'
GST_AUDIO='audiotestsrc is-live=true freq=440 ! audio/x-raw,rate=48000,channels=1 ! opusenc bitrate=24000 frame-size=20'

now() { echo "$EPOCHREALTIME"; }

# Ends the given processes: TERM, up to 5 s of grace, then KILL.
stop_pids() {
    local pid
    for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
    for _ in $(seq 50); do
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

# Waits until FILE has a line matching REGEX; false after TIMEOUT seconds.
wait_for_line() {
    local file=$1 regex=$2 timeout=$3
    for _ in $(seq $((timeout * 10))); do
        grep -qE "$regex" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# "<tid> <user+system ticks> <thread name>" for every thread of a process.
threads() {
    local task
    for task in /proc/"$1"/task/*; do
        awk -v tid="${task##*/}" -v name="$(cat "$task/comm" 2>/dev/null)" '{
            sub(/^.*\) /, ""); print tid, $12 + $13, name }' "$task/stat" 2>/dev/null || true
    done
}

# ---- inside the namespace --------------------------------------------------------------------
inner() {
    local work=$1 seconds=$2 engine=$3
    local tag
    tag=$(basename "$work")
    STARTED=()
    MEDIA_SERVER=""
    trap 'stop_pids "${STARTED[@]}"; [ -n "$MEDIA_SERVER" ] && stop_pids "$MEDIA_SERVER"' EXIT
    trap 'exit 143' TERM
    trap 'exit 130' INT

    mkdir -p "$work/tmp" "$work/lesson" "$work/cpu"
    # The server's configuration folder lands in the work folder, so its processes are ours to
    # find afterwards.
    TMPDIR="$work/tmp" setpriv --pdeathsig KILL bash "$ROOT/scripts/media-server.sh" \
        --http-port 18088 --ice-interface pelta0 --log "$work/janus.log" >"$work/media-server.out" 2>&1 &
    MEDIA_SERVER=$!
    if ! wait_for_line "$work/media-server.out" '^media server ' 30; then
        echo "media server did not start:" >&2
        cat "$work/media-server.out" >&2
        exit 1
    fi
    local url
    url=$(sed -n 's/^media server //p' "$work/media-server.out")

    # -- lesson --
    local uid pids=()
    for uid in "$TEACHER" "${STUDENTS[@]}"; do
        setpriv --pdeathsig KILL "$PEER" --engine "$engine" --room "$ROOM_LESSON" --uid "$uid" \
            --media-server "$url" --tone "${TONE[$uid]}" --frame-log "$work/lesson/$uid.frames" \
            > >(stamp_lines >"$work/lesson/$uid.out") 2>"$work/lesson/$uid.err" &
        pids+=("$!")
        STARTED+=("$!")
    done
    for uid in "$TEACHER" "${STUDENTS[@]}"; do
        if ! wait_for_line "$work/lesson/$uid.out" ' joined ' 30; then
            echo "${ROLE[$uid]} ($uid) did not join:" >&2
            cat "$work/lesson/$uid.out" "$work/lesson/$uid.err" >&2
            exit 1
        fi
    done
    echo "lesson_start $(now)" >"$work/lesson/times"
    echo "lesson: all three joined, holding ${seconds} s" >&2
    sleep "$seconds" & wait $!
    echo "lesson_stop $(now)" >>"$work/lesson/times"
    stop_pids "${pids[@]}"
    STARTED=()
    sleep 0.5  # the stamping readers drain

    # -- publishing CPU: pelta-peer alone beside gst-launch-1.0 --
    setpriv --pdeathsig KILL "$PEER" --engine "$engine" --room "$ROOM_ALONE" --uid 3001 \
        --media-server "$url" --tone 440 > >(stamp_lines >"$work/cpu/peer.out") \
        2>"$work/cpu/peer.err" &
    local peer=$!
    STARTED+=("$peer")
    # fakesink names carry the work folder's name so that a leftover would be found by it.
    setpriv --pdeathsig KILL gst-launch-1.0 -q $GST_VIDEO ! fakesink name="v_${tag//[^A-Za-z0-9]/_}" \
        $GST_AUDIO ! fakesink name="a_${tag//[^A-Za-z0-9]/_}" >"$work/cpu/gst.out" 2>&1 &
    local gst=$!
    STARTED+=("$gst")
    if ! wait_for_line "$work/cpu/peer.out" ' joined ' 30; then
        echo "the lone publisher did not join:" >&2
        cat "$work/cpu/peer.out" "$work/cpu/peer.err" >&2
        exit 1
    fi
    sleep "$CPU_WARMUP" & wait $!
    local t0 p0 g0 t1 p1 g1 s0 s1
    for pid in "$peer" "$gst"; do
        kill -0 "$pid" 2>/dev/null || { echo "process $pid ended early" >&2; cat "$work/cpu/gst.out" >&2; exit 1; }
    done
    threads "$peer" >"$work/cpu/threads0"
    threads "$gst" >"$work/cpu/gst-threads0"
    t0=$(now)
    p0=$(awk '{ print $14 + $15 }' "/proc/$peer/stat")
    g0=$(awk '{ print $14 + $15 }' "/proc/$gst/stat")
    s0=$(awk '$2 == "sent" { n = $3 } END { sub("frames=", "", n); print n + 0 }' "$work/cpu/peer.out")
    sleep "$CPU_WINDOW" & wait $!
    for pid in "$peer" "$gst"; do
        kill -0 "$pid" 2>/dev/null || { echo "process $pid ended early" >&2; cat "$work/cpu/gst.out" >&2; exit 1; }
    done
    t1=$(now)
    p1=$(awk '{ print $14 + $15 }' "/proc/$peer/stat")
    threads "$peer" >"$work/cpu/threads1"
    threads "$gst" >"$work/cpu/gst-threads1"
    g1=$(awk '{ print $14 + $15 }' "/proc/$gst/stat")
    s1=$(awk '$2 == "sent" { n = $3 } END { sub("frames=", "", n); print n + 0 }' "$work/cpu/peer.out")
    printf '%s %s %s %s %s %s %s %s %s\n' "$t0" "$t1" "$p0" "$p1" "$g0" "$g1" "$s0" "$s1" \
        "$(getconf CLK_TCK)" >"$work/cpu/ticks"
    stop_pids "$peer" "$gst"
    STARTED=()
    stop_pids "$MEDIA_SERVER"
    MEDIA_SERVER=""
    sleep 0.3
}

if [ "${1:-}" = "--inner" ]; then
    shift
    inner "$@"
    exit 0
fi

# ---- outside: set up, run inside the namespace, analyse ------------------------------------
SECS=${1:-60}
ENGINE=${2:-agora}
if ! [[ $SECS =~ ^[0-9]+$ ]] || [ "$SECS" -lt 15 ]; then
    echo "usage: $0 [seconds >= 15, default 60] [agora|ilive]" >&2
    exit 2
fi
if [ "$ENGINE" != agora ] && [ "$ENGINE" != ilive ]; then
    echo "usage: $0 [seconds >= 15, default 60] [agora|ilive]" >&2
    exit 2
fi
for tool in "$PEER" janus gst-launch-1.0 setpriv unshare ip; do
    if ! command -v "$tool" >/dev/null; then
        echo "media bench: $tool is missing" >&2
        exit 1
    fi
done

WORK=$(mktemp -d /tmp/pelta-media-bench.XXXXXX)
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

LOAD_BEFORE=$(uptime)
echo "media bench: engine=$ENGINE lesson=${SECS}s, work folder $WORK"
echo "load before: $LOAD_BEFORE"
# The inner run ends with this script (parent-death signal), and so does all it started.
setpriv --pdeathsig TERM bash "$ROOT/tests/media/in-netns.sh" \
    bash "$HERE/media_bench.sh" --inner "$WORK" "$SECS" "$ENGINE" &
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
    echo "media bench: the run failed (status $status)" >&2
    PELTA_BENCH_KEEP=1
    exit 1
fi

# Nothing the bench started may be left.
LEFT=$(pgrep -af "$TAG" | grep -v -e "^$$ " || true)
LEFT_NOTE="none"
if [ -n "$LEFT" ]; then
    LEFT_NOTE="LEFT OVER: $LEFT"
fi

# -- lesson figures --
# Value of a stepwise-sampled cumulative counter at time x, by linear interpolation between the
# once-a-second samples (clamped to the first and last sample).
INTERP='
function interp(n, T, V, x,    i) {
    if (n == 0) return 0
    if (x <= T[1]) return V[1]
    for (i = 1; i < n; ++i)
        if (x < T[i + 1]) return V[i] + (V[i + 1] - V[i]) * (x - T[i]) / (T[i + 1] - T[i])
    return V[n]
}'

LESSON_START=$(awk '$1 == "lesson_start" { print $2 }' "$WORK/lesson/times")
LESSON_STOP=$(awk '$1 == "lesson_stop" { print $2 }' "$WORK/lesson/times")
ALL_LAT="$WORK/lesson/all.lat"
: >"$ALL_LAT"
ROWS=()
ODD=()
pass_count=0
fail_count=0
for R in "$TEACHER" "${STUDENTS[@]}"; do
    for S in "$TEACHER" "${STUDENTS[@]}"; do
        [ "$R" = "$S" ] && continue
        # Median latency of the whole log of the pair: the receiver's counter is read that much
        # later than the sender's, so that a picture is compared with its own capture.
        lat_file="$WORK/lesson/$R.from.$S"
        awk -v s="$S" '$1 == s { print ++k, $2, $3 }' "$WORK/lesson/$R.frames" >"$lat_file"
        shift_ms=$(awk '$2 >= 0 { print $2 }' "$lat_file" | sort -n |
            awk '{ v[NR] = $1 } END { print NR ? v[int((NR + 1) / 2)] : 0 }')
        # The window and the counters at its ends.
        read -r A B sentA sentB recvA recvB drops <<<"$(awk -v s="$S" -v stop="$LESSON_STOP" \
            -v start="$LESSON_START" -v warm="$WARMUP" -v d="$shift_ms" "$INTERP"'
            FNR == 1 { f++ }
            f == 1 && $2 == "sent" && $1 <= stop {
                v = $3; sub("frames=", "", v); ns++; ST[ns] = $1; SV[ns] = v + 0 }
            f == 2 && $2 == "uid=" s && $1 <= stop + 1 {
                v = $3; sub("frames=", "", v); v += 0
                if (nr > 0 && v < RV[nr]) drops++
                nr++; RT[nr] = $1; RV[nr] = v
                if (first == "" && v > 0) first = $1 }
            END {
                if (first == "") first = start
                a = first + warm
                b = ST[ns] < stop ? ST[ns] : stop
                if (nr > 0 && RT[nr] - d / 1000 < b) b = RT[nr] - d / 1000
                printf "%.3f %.3f %.2f %.2f %.2f %.2f %d\n", a, b, interp(ns, ST, SV, a),
                    interp(ns, ST, SV, b), interp(nr, RT, RV, a + d / 1000),
                    interp(nr, RT, RV, b + d / 1000), drops + 0
            }' "$WORK/lesson/$S.out" "$WORK/lesson/$R.out")"
        # Latencies of the frames received inside the window (by their place in the log).
        lo=$(awk -v x="$recvA" 'BEGIN { printf "%d", x + 0.5 }')
        hi=$(awk -v x="$recvB" 'BEGIN { printf "%d", x + 0.5 }')
        awk -v lo="$lo" -v hi="$hi" '$1 > lo && $1 <= hi' "$lat_file" >"$lat_file.win"
        unreadable=$(awk '$2 < 0' "$lat_file.win" | wc -l)
        wrong=$(awk -v s="$S" '$2 >= 0 && $3 != s' "$lat_file.win" | wc -l)
        awk '$2 >= 0 { print $2 }' "$lat_file.win" >>"$ALL_LAT"
        read -r n med p95 <<<"$(awk '$2 >= 0 { print $2 }' "$lat_file.win" | sort -n | awk '
            { v[NR] = $1 }
            END {
                if (!NR) { print 0, -1, -1; exit }
                m = int(NR * 0.5); if (m < NR * 0.5) m++; if (m < 1) m = 1
                p = int(NR * 0.95); if (p < NR * 0.95) p++; if (p < 1) p = 1
                print NR, v[m], v[p] }')"
        row=$(awk -v r="${ROLE[$R]}($R)" -v s="${ROLE[$S]}($S)" -v a="$A" -v b="$B" \
            -v sa="$sentA" -v sb="$sentB" -v ra="$recvA" -v rb="$recvB" -v med="$med" \
            -v p95="$p95" -v n="$n" -v un="$unreadable" -v wr="$wrong" 'BEGIN {
                sent = sb - sa; recv = rb - ra
                pct = sent > 0 ? 100 * recv / sent : 0
                ok = (med >= 0 && med <= 150 && p95 >= 0 && p95 <= 300 && pct >= 98 && wr == 0)
                printf "%-16s %-16s %5.1f %7.1f %7.1f %7.2f%% %6d %6d %6d %4d %4d  %s\n",
                    r, s, b - a, sent, recv, pct, med, p95, n, un, wr, ok ? "PASS" : "FAIL" }')
        ROWS+=("$row")
        case "$row" in *PASS) pass_count=$((pass_count + 1)) ;; *) fail_count=$((fail_count + 1)) ;; esac
        [ "$drops" -gt 0 ] && ODD+=("${ROLE[$R]} saw the counter of ${ROLE[$S]} go back $drops time(s) (the sender left and came back)")
        [ "$unreadable" -gt 0 ] && ODD+=("${ROLE[$R]}: $unreadable picture(s) of ${ROLE[$S]} had no readable time mark")
        [ "$wrong" -gt 0 ] && ODD+=("${ROLE[$R]}: $wrong picture(s) under ${ROLE[$S]}'s uid named another sender")
    done
done
read -r all_n all_med all_p95 <<<"$(sort -n "$ALL_LAT" | awk '
    { v[NR] = $1 }
    END {
        if (!NR) { print 0, -1, -1; exit }
        m = int(NR * 0.5); if (m < NR * 0.5) m++
        p = int(NR * 0.95); if (p < NR * 0.95) p++
        print NR, v[m], v[p] }')"
# Sound: the tone each receiver last heard from each sender.
TONES=$(for R in "$TEACHER" "${STUDENTS[@]}"; do
    awk -v r="${ROLE[$R]}" '$2 ~ /^uid=/ { split($2, u, "="); split($7, h, "="); last[u[2]] = h[2] }
        END { for (k in last) printf "%s hears %s at %s Hz; ", r, k, last[k] }' "$WORK/lesson/$R.out"
done)
# Warm-up: how long after the lesson start the first picture of each pair arrived.
WARM=$(for R in "$TEACHER" "${STUDENTS[@]}"; do
    for S in "$TEACHER" "${STUDENTS[@]}"; do
        [ "$R" = "$S" ] && continue
        awk -v s="$S" -v t0="$LESSON_START" -v r="${ROLE[$R]}" -v sn="${ROLE[$S]}" '
            $2 == "uid=" s { v = $3; sub("frames=", "", v); if (v + 0 > 0) { printf "%s<-%s %.1fs; ", r, sn, $1 - t0; exit } }' \
            "$WORK/lesson/$R.out"
    done
done)

# -- CPU figures --
read -r t0 t1 p0 p1 g0 g1 s0 s1 hz <"$WORK/cpu/ticks"
read -r peer_cpu gst_cpu ratio wall peer_fps <<<"$(awk -v t0="$t0" -v t1="$t1" -v p0="$p0" \
    -v p1="$p1" -v g0="$g0" -v g1="$g1" -v hz="$hz" -v s0="$s0" -v s1="$s1" 'BEGIN {
    w = t1 - t0
    pc = 100 * (p1 - p0) / hz / w; gc = 100 * (g1 - g0) / hz / w
    printf "%.1f %.1f %.2f %.1f %.1f\n", pc, gc, (gc > 0 ? pc / gc : 0), w, (s1 - s0) / w }')"
# Where a process's time went: its busiest threads over the window, by thread name (threads
# that ended inside the window are not counted).
busiest() {
    awk -v hz="$hz" -v w="$wall" 'FNR == 1 { f++ }
        { tid = $1; t = $2; $1 = ""; $2 = ""; sub(/^ +/, "") }
        f == 1 { a[tid] = t }
        f == 2 { d = t - (tid in a ? a[tid] : 0); n[$0] += d }
        END { for (k in n) if (n[k] > 0) printf "%.1f %s\n", 100 * n[k] / hz / w, k }' "$1" "$2" |
        sort -rn | head -8 |
        awk '{ v = $1; $1 = ""; printf "%s%s %s%%", (NR > 1 ? ", " : ""), substr($0, 2), v }'
}
THREADS=$(busiest "$WORK/cpu/threads0" "$WORK/cpu/threads1")
GST_THREADS=$(busiest "$WORK/cpu/gst-threads0" "$WORK/cpu/gst-threads1")
cpu_ok=$(awk -v r="$ratio" 'BEGIN { print (r > 0 && r <= 1.2) ? "PASS" : "FAIL" }')

echo
echo "== Lesson: teacher + 2 students, engine $ENGINE, 640x480 @ 15 fps, ${SECS} s =="
echo "Method: every peer prints its cumulative counters once a second (\"sent frames=N\" for its"
echo "own camera, \"uid=S frames=N\" per remote member); the bench stamps each line with the time"
echo "it arrived. For each receiver/sender pair the steady window starts ${WARMUP} s after the first"
echo "picture of that sender reached that receiver and ends when the lesson stops. The sender's"
echo "and receiver's counters are interpolated to the window's ends (the receiver's read later by"
echo "the pair's median latency), so delivered = received in window / sent in window, to within"
echo "about one frame at each end (the counters step 15 times a second but are read once a second;"
echo "so a figure a little above 100% is that step, not extra frames). \"Sent\" is the pictures"
echo "the sender's camera handed to its engine."
echo "Latency: capture time mark drawn into the picture -> decoded at the receiver, from the"
echo "receiver's frame log, only the frames received inside the window (nearest-rank percentiles)."
echo "Goals: median <= 150 ms, p95 <= 300 ms, delivered >= 98%."
printf '%-16s %-16s %5s %7s %7s %8s %6s %6s %6s %4s %4s  %s\n' receiver sender win_s sent \
    recv deliv med_ms p95_ms marks unrd wrng goal
for row in "${ROWS[@]}"; do echo "$row"; done
echo "all pairs: $all_n frames, latency median ${all_med} ms, p95 ${all_p95} ms"
echo "first picture after the lesson start: $WARM"
echo "tones: $TONES"
echo
echo "== Publishing CPU: one $ENGINE peer alone (camera + tone) vs gst-launch-1.0, same settings =="
echo "Both run at the same time; utime+stime from /proc/<pid>/stat over ${wall} s after ${CPU_WARMUP} s warm-up."
echo "pelta-peer:     ${peer_cpu} % of one core (its camera delivered ${peer_fps} frames/s in the window)"
echo "  busiest threads (percent of one core): $THREADS"
echo "gst-launch-1.0: ${gst_cpu} % of one core"
echo "  busiest threads (percent of one core): $GST_THREADS"
echo "ratio pelta-peer / gst-launch: ${ratio}x (goal <= 1.2x) $cpu_ok"
echo
echo "== Summary ($ENGINE, ${SECS} s) =="
echo "lesson pairs meeting every goal: $pass_count of $((pass_count + fail_count))"
echo "latency over all pairs: median ${all_med} ms (goal <= 150), p95 ${all_p95} ms (goal <= 300)"
echo "publishing CPU: ${peer_cpu} % vs ${gst_cpu} % -> ${ratio}x (goal <= 1.2x) $cpu_ok"
if [ "${#ODD[@]}" -gt 0 ]; then
    for o in "${ODD[@]}"; do echo "note: $o"; done
fi
echo "load before: $LOAD_BEFORE"
echo "load after:  $LOAD_AFTER"
echo "processes left over: $LEFT_NOTE"
