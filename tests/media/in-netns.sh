#!/usr/bin/env bash
# Runs a command inside a network namespace (and a process namespace) of its own, so that the
# media it sends never leaves the machine and nothing it starts outlives it: loopback, plus a veth pair with the test's own addresses (pelta0
# 10.231.0.1/24, pelta1 10.231.0.2/24) and a default route, because the media server needs an
# interface that is not loopback to offer its candidates on, and the client treats a machine
# without a default route as offline. Exits 77 (skipped) where namespaces cannot be made.
set -euo pipefail
if [ "${PELTA_IN_NETNS:-}" != inside ]; then
    if ! unshare --net true 2>/dev/null; then
        echo "SKIP: this machine refuses to create a network namespace (needs root)" >&2
        exit 77
    fi
    # The shell below is the first process of the new process namespace: when it ends, every
    # process the command left behind (a media server, a dev server) ends with it.
    exec unshare --net --pid --fork --mount-proc --kill-child -- \
        env PELTA_IN_NETNS=inside bash "$0" "$@"
fi
ip link set lo up
ip link add pelta0 type veth peer name pelta1
ip addr add 10.231.0.1/24 dev pelta0
ip addr add 10.231.0.2/24 dev pelta1
ip link set pelta0 up
ip link set pelta1 up
ip route add default dev pelta1
unset PELTA_IN_NETNS
"$@"
