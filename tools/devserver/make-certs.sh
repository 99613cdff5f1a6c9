#!/usr/bin/env bash
# Makes a small certificate authority and a server certificate for 127.0.0.1 and localhost
# signed by it: OUTDIR/ca.pem, OUTDIR/server.pem, OUTDIR/server-key.pem. The CA's own key is
# thrown away, so nothing else can ever be signed with it. Does nothing when all three exist.
set -euo pipefail
out=${1:?usage: make-certs.sh OUTDIR}
mkdir -p "$out"
if [ -s "$out/ca.pem" ] && [ -s "$out/server.pem" ] && [ -s "$out/server-key.pem" ]; then
    exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
run() {
    if ! "$@" >>"$tmp/log" 2>&1; then
        cat "$tmp/log" >&2
        echo "make-certs: failed: $*" >&2
        exit 1
    fi
}
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
run openssl req -x509 "${ec[@]}" -keyout "$tmp/ca-key.pem" -out "$tmp/ca.pem" -days 3650 \
    -subj "/CN=Pelta devserver CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
run openssl req -new "${ec[@]}" -keyout "$tmp/server-key.pem" -out "$tmp/server.csr" \
    -subj "/CN=127.0.0.1"
cat >"$tmp/ext.cnf" <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost
EXT
run openssl x509 -req -in "$tmp/server.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca-key.pem" \
    -CAcreateserial -out "$tmp/server.pem" -days 825 -extfile "$tmp/ext.cnf"
install -m 644 "$tmp/ca.pem" "$out/ca.pem"
install -m 644 "$tmp/server.pem" "$out/server.pem"
install -m 600 "$tmp/server-key.pem" "$out/server-key.pem"
