// Passes TCP connections on <listen address>:<port> to <target address>:<port>, byte for byte,
// and prints "relay ready" once it listens. For a service of a test that listens on loopback
// only and has to be reached from another (simulated) machine.
//   node tcp-relay.js <listen address> <listen port> <target address> <target port>
'use strict';
const net = require('net');
const [listenHost, listenPort, targetHost, targetPort] = process.argv.slice(2);
if (!targetPort) {
    console.error('usage: tcp-relay.js <listen address> <listen port> <target address> <target port>');
    process.exit(2);
}
const server = net.createServer((inbound) => {
    const outbound = net.connect(Number(targetPort), targetHost);
    inbound.pipe(outbound);
    outbound.pipe(inbound);
    const close = () => {
        inbound.destroy();
        outbound.destroy();
    };
    inbound.on('error', close);
    outbound.on('error', close);
    inbound.on('close', close);
    outbound.on('close', close);
});
server.on('error', (e) => {
    console.error('relay: ' + e.message);
    process.exit(1);
});
server.listen(Number(listenPort), listenHost, () => console.log('relay ready'));
