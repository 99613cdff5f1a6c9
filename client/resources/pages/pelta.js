// Shared by the client's pages: sending commands to the client and receiving its events.
(function () {
    var COMMAND_PREFIX = 'http://pelta.cmd/';
    var listeners = {};

    // Sends a command; the client answers (when it does) through ClientMessage.
    window.sendCommand = function (name, param) {
        var url = COMMAND_PREFIX + name;
        if (param !== undefined && param !== null) url += '?' + encodeURIComponent(String(param));
        window.open(url);
    };

    // Registers a handler for one event name ('*' receives every event).
    window.onClientMessage = function (name, fn) {
        (listeners[name] = listeners[name] || []).push(fn);
    };

    window.ClientMessage = function (name, value) {
        console.log('ClientMessage ' + name + ' ' + value);
        (listeners[name] || []).concat(listeners['*'] || []).forEach(function (fn) {
            try { fn(value, name); } catch (e) { console.log('handler error ' + e); }
        });
    };

    window.ChangeText = function (text) {
        console.log('ChangeText ' + text);
        (listeners['ChangeText'] || []).forEach(function (fn) { fn(text, 'ChangeText'); });
    };
})();
