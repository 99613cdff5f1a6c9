#!/usr/bin/env bash
# Runs one PeltaClient on the display xvfb-run made for it, with a home and Documents folder of
# its own, until its page marks the end of the lesson (E2E-DONE or E2E-FAIL in its log) or the
# file <folder>/stop appears; then ends it with SIGTERM. Writes <folder>/display ("DISPLAY
# XAUTHORITY", so that the test can look at the screen) and <folder>/status (the client's exit
# status, or "killed" when it did not end within 15 s of SIGTERM).
# Meant as the first command of a process namespace of its own: the client ends every other
# process of its name it can see.
#   client-on-display.sh <folder with prog/>
set -uo pipefail
folder=$1
mkdir -p "$folder/home" "$folder/docs"
echo "$DISPLAY ${XAUTHORITY:-}" >"$folder/display"
unset PELTA_SDK_SCENARIO
(
    cd "$folder/prog" || exit 126
    export HOME="$folder/home" XDG_DOCUMENTS_DIR="$folder/docs" \
        XDG_CONFIG_HOME="$folder/home/.config" PELTA_UNATTENDED=1 PELTA_DISABLE_GPU=1
    exec ./PeltaClient
) >"$folder/stdout.txt" 2>&1 &
client=$!

logs() {
    find "$folder/docs/Pelta/Log" -name '*.log' -exec cat {} + 2>/dev/null
}
while kill -0 "$client" 2>/dev/null; do
    [ -e "$folder/stop" ] && break
    logs | grep -Eq 'E2E-DONE|E2E-FAIL' && break
    sleep 0.2
done
sleep 1
kill -TERM "$client" 2>/dev/null
for _ in $(seq 150); do
    kill -0 "$client" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$client" 2>/dev/null; then
    kill -KILL "$client" 2>/dev/null
    wait "$client" 2>/dev/null
    echo killed >"$folder/status"
else
    wait "$client"
    echo $? >"$folder/status"
fi
