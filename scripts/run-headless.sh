#!/usr/bin/env bash
# Runs the client on the current (virtual) display for a while and takes screenshots.
#   run-headless.sh <program folder> <screenshot folder> <seconds>
set -uo pipefail
STAGE=$1
SHOTS=$2
SECONDS_TO_RUN=$3
cd "$STAGE"
./PeltaClient &
CLIENT=$!
shot() { import -window root "$SHOTS/$1.png" 2>/dev/null && echo "run: screenshot $SHOTS/$1.png"; }
sleep 6
shot client-start
elapsed=6
while [ "$elapsed" -lt "$SECONDS_TO_RUN" ] && kill -0 "$CLIENT" 2>/dev/null; do
    sleep 1
    elapsed=$((elapsed + 1))
done
shot client-end
kill -TERM "$CLIENT" 2>/dev/null
wait "$CLIENT"
echo "run: client ended with status $?"
