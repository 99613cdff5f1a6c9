#!/usr/bin/env bash
# Starts Pelta's media server (Janus with the VideoRoom plugin and the HTTP transport) in the
# foreground with the project's own configuration, never the system's. Once the server answers
# it prints one line:
#     media server http://<address>:<port>/janus
# and runs until it is stopped (SIGTERM or SIGINT end Janus too; so does the end of the
# process that started this script, when it started it with a parent-death signal).
#
#   --http-port P         the REST port (default 18088)
#   --http-ip ADDR        the address it listens on (default 127.0.0.1)
#   --rtp-ports A-B       the UDP ports of the media (default 20000-20999)
#   --ice-interface IF    the only interfaces (comma-separated) to offer media on
#                         (default: every interface but loopback)
#   --log FILE            Janus's log (default: standard output)
#   --debug-level N       Janus's log detail 0-7 (default 3)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
templates="${PELTA_JANUS_TEMPLATES:-$here/media-server}"
http_port=18088
http_ip=127.0.0.1
rtp_ports=20000-20999
ice_interface=""
log_file=""
debug_level=3

usage() {
    sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

while [ $# -gt 0 ]; do
    case "$1" in
        --http-port) http_port=${2:?}; shift 2 ;;
        --http-ip) http_ip=${2:?}; shift 2 ;;
        --rtp-ports) rtp_ports=${2:?}; shift 2 ;;
        --ice-interface) ice_interface=${2:?}; shift 2 ;;
        --log) log_file=${2:?}; shift 2 ;;
        --debug-level) debug_level=${2:?}; shift 2 ;;
        -h|--help) usage ;;
        *) echo "media-server: unknown option $1" >&2; usage ;;
    esac
done

if ! [[ $http_port =~ ^[0-9]+$ ]] || [ "$http_port" -lt 1 ] || [ "$http_port" -gt 65535 ]; then
    echo "media-server: --http-port must be a port number, not '$http_port'" >&2
    exit 2
fi
if ! [[ $rtp_ports =~ ^([0-9]+)-([0-9]+)$ ]] || [ "${BASH_REMATCH[1]}" -gt "${BASH_REMATCH[2]}" ] ||
        [ "${BASH_REMATCH[2]}" -gt 65535 ]; then
    echo "media-server: --rtp-ports must be a range A-B, not '$rtp_ports'" >&2
    exit 2
fi
if ! [[ $ice_interface =~ ^[A-Za-z0-9_.,:-]*$ ]]; then
    echo "media-server: --ice-interface takes interface names, not '$ice_interface'" >&2
    exit 2
fi
if ! command -v janus >/dev/null; then
    echo "media-server: janus is not installed (bash scripts/setup.sh installs it)" >&2
    exit 1
fi
janus_lib=""
for d in /usr/lib/*/janus /usr/lib/janus /usr/local/lib/janus; do
    if [ -e "$d/plugins/libjanus_videoroom.so" ]; then janus_lib=$d; break; fi
done
if [ -z "$janus_lib" ]; then
    echo "media-server: Janus's VideoRoom plugin was not found" >&2
    exit 1
fi

configs="$(mktemp -d "${TMPDIR:-/tmp}/pelta-janus.XXXXXX")"
janus_pid=""
cleanup() {
    if [ -n "$janus_pid" ]; then
        kill -TERM "$janus_pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$janus_pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$janus_pid" 2>/dev/null || true
        wait "$janus_pid" 2>/dev/null || true
    fi
    rm -rf "$configs"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

if [ -n "$ice_interface" ]; then
    ice_setting="ice_enforce_list = \"$ice_interface\""
else
    ice_setting='ice_ignore_list = "lo"'
fi
fill() {
    sed -e "s|@CONFIGS@|$configs|g" -e "s|@JANUS_LIB@|$janus_lib|g" \
        -e "s|@DEBUG_LEVEL@|$debug_level|g" -e "s|@RTP_PORTS@|$rtp_ports|g" \
        -e "s|@ICE_SETTING@|$ice_setting|g" -e "s|@HTTP_PORT@|$http_port|g" \
        -e "s|@HTTP_IP@|$http_ip|g" "$1"
}
fill "$templates/janus.jcfg.in" >"$configs/janus.jcfg"
fill "$templates/janus.transport.http.jcfg.in" >"$configs/janus.transport.http.jcfg"
cp "$templates/janus.plugin.videoroom.jcfg" "$configs/"

args=(--configs-folder="$configs" --config="$configs/janus.jcfg" --disable-colors)
if [ -n "$log_file" ]; then
    args+=(--disable-stdout --log-file="$log_file")
fi
# Janus ends with this script, also when the script itself is killed.
setpriv --pdeathsig KILL janus "${args[@]}" &
janus_pid=$!

url="http://$http_ip:$http_port/janus"
for _ in $(seq 200); do
    if ! kill -0 "$janus_pid" 2>/dev/null; then
        wait "$janus_pid" || true
        echo "media-server: Janus ended before it answered (port $http_port in use?)" >&2
        janus_pid=""
        exit 1
    fi
    if curl -sf --max-time 1 "$url/info" 2>/dev/null | grep -q '"janus": *"server_info"'; then
        echo "media server $url"
        wait "$janus_pid" && status=0 || status=$?
        janus_pid=""
        exit "$status"
    fi
    sleep 0.1
done
echo "media-server: Janus did not answer on $url within 20 s" >&2
exit 1
