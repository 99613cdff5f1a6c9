# Shared by the media test scripts (sourced, not run): failures counted as they are found, and
# waiting for a line of a program's output.

failures=0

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
