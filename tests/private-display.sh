#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb on a free display number, no resets), for tests
# that read back what is on the screen: on the display the other tests share, their windows
# may cover what is being read.
#   private-display.sh <command> [arguments...]
set -u
number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$number_file" \
    >/dev/null 2>&1 &
server=$!
for _ in $(seq 150); do
    [ -s "$number_file" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
number=$(tr -dc '0-9' <"$number_file")
rm -f "$number_file"
if [ -z "$number" ]; then
    echo "private-display: Xvfb did not start" >&2
    kill "$server" 2>/dev/null
    exit 1
fi
DISPLAY=":$number" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit "$status"
