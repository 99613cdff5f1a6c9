# Shared by the media test scripts (sourced, not run): failures counted as they are found,
# waiting for a line of a program's output, and the end of every program a test started (in
# $pids) and of its work folder ($work; kept with PELTA_KEEP_TEST_FILES=1).

failures=0
pids=()

cleanup() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    sleep 0.5
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
    wait 2>/dev/null
    [ -n "${PELTA_KEEP_TEST_FILES:-}" ] || rm -rf "$work"
}

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Waits up to $2 seconds for a line matching the extended pattern $3 in file $1.
wait_for() {
    local file=$1 seconds=$2 pattern=$3
    for _ in $(seq $((seconds * 10))); do
        grep -Eq "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}
