// Shared by the client's pages: the one place that sends commands to the client, the one place
// that receives its events, and small helpers for the page scripts.
//
// Commands: sendCommand(name, param) opens a popup at http://pelta.cmd/<name>?<param>; the
// client cancels the popup and runs the command. Events: the client calls
// ClientMessage(name, value); every handler registered with onClientMessage(name, fn) for that
// name (and every handler registered for '*') is called with (value, name).
(function (global) {
    'use strict';

    var COMMAND_PREFIX = 'http://pelta.cmd/';
    // Between a device's id and its name in the client's device lists.
    var NAME_SEPARATOR = '", "name":"';
    var listeners = {};

    // ---- commands -------------------------------------------------------------------------

    // The popup address of a command; the parameter is percent-encoded UTF-8.
    function commandUrl(name, param) {
        var url = COMMAND_PREFIX + name;
        if (param !== undefined && param !== null) url += '?' + encodeURIComponent(String(param));
        return url;
    }

    // Sends a command; the client answers (when it does) through ClientMessage.
    function sendCommand(name, param) {
        global.open(commandUrl(name, param));
    }

    // ---- events ---------------------------------------------------------------------------

    // Registers a handler for one event name ('*' receives every event).
    function onClientMessage(name, fn) {
        (listeners[name] = listeners[name] || []).push(fn);
    }

    // Calls the handlers of one event; a failing handler does not stop the others.
    function dispatch(name, value) {
        var handlers = (listeners[name] || []).concat(listeners['*'] || []);
        handlers.forEach(function (fn) {
            try {
                fn(value, name);
            } catch (e) {
                console.log('handler error ' + name + ': ' + e);
            }
        });
    }

    // Called by the client with every event.
    function ClientMessage(name, value) {
        console.log('ClientMessage ' + name + ' ' + value);
        dispatch(String(name), value === undefined || value === null ? '' : String(value));
    }

    // Called by the client when a page used app.ChangeTextInJS(text).
    function ChangeText(text) {
        console.log('ChangeText ' + text);
        dispatch('ChangeText', String(text));
    }

    // ---- helpers for the pages ------------------------------------------------------------

    function byId(id) {
        return document.getElementById(id);
    }

    function setText(id, text) {
        var el = byId(id);
        if (el) el.textContent = text;
    }

    // Shows or hides an element (the hidden attribute, so that the stylesheet decides the rest).
    function setShown(el, shown) {
        if (typeof el === 'string') el = byId(el);
        if (el) el.hidden = !shown;
    }

    // A device list of the client: {"type":"Camera","list":[{"id":"A", "name":"N1"},...]}.
    // The client puts ids and names in as they are, without escaping, so the text is read
    // piece by piece: a backslash in an id ("ROOT\new") stays a backslash and a double quote
    // in a name stays a quote, where JSON.parse would fail or change them. A text in another
    // form is read as JSON. Answers {type, list: [{id, name}]} or null for no device list.
    function parseDeviceList(text) {
        text = String(text || '');
        var head = /^\{"type":"([A-Za-z]+)","list":\[/.exec(text);
        if (head && text.slice(-2) === ']}') {
            var body = text.slice(head[0].length, -2);
            var list = [];
            var wellFormed = true;
            if (body.length > 0) {
                wellFormed = body.indexOf('{"id":"') === 0 && body.slice(-2) === '"}';
                if (wellFormed) {
                    body.slice('{"id":"'.length, -2).split('"},{"id":"').forEach(function (entry) {
                        var at = entry.indexOf(NAME_SEPARATOR);
                        if (at < 0) {
                            wellFormed = false;
                            return;
                        }
                        list.push({ id: entry.slice(0, at), name: entry.slice(at + NAME_SEPARATOR.length) });
                    });
                }
            }
            if (wellFormed) return { type: head[1], list: list };
        }
        try {
            var parsed = JSON.parse(text);
            if (parsed && typeof parsed.type === 'string' && Array.isArray(parsed.list)) {
                return {
                    type: parsed.type,
                    list: parsed.list
                        .filter(function (d) { return d && d.id !== undefined; })
                        .map(function (d) { return { id: String(d.id), name: String(d.name) }; })
                };
            }
        } catch (e) {
            // not a device list
        }
        return null;
    }

    // Fills a <select> with devices, keeping the chosen id when it is still listed. The client
    // lists the saved device first, so without an earlier choice the first entry is the saved
    // one.
    function fillDeviceSelect(select, devices, emptyText) {
        var previous = select.value;
        select.textContent = '';
        devices.forEach(function (d) {
            var option = document.createElement('option');
            option.value = d.id;
            option.textContent = d.name || d.id;
            select.appendChild(option);
        });
        if (devices.length === 0) {
            var none = document.createElement('option');
            none.value = '';
            none.textContent = emptyText || '未找到设备';
            select.appendChild(none);
        }
        select.disabled = devices.length === 0;
        if (previous && devices.some(function (d) { return d.id === previous; })) {
            select.value = previous;
        }
    }

    // Stores the chosen device of a kind ("Speaker", "Mic", "Camera"). Camera ids keep the "/"
    // the client gave them; the client turns them back.
    function saveChosenDevice(kind, id) {
        if (!id) return;
        sendCommand('SaveChiocedDevice', kind + ':' + id);
    }

    // Sets a level meter (an element with a child .level-bar) to 0..100.
    function setLevel(meter, percent) {
        if (typeof meter === 'string') meter = byId(meter);
        if (!meter) return;
        var n = parseInt(percent, 10);
        if (isNaN(n) || n < 0) n = 0;
        if (n > 100) n = 100;
        var bar = meter.querySelector('.level-bar');
        if (bar) bar.style.width = n + '%';
        meter.setAttribute('aria-valuenow', String(n));
    }

    global.sendCommand = sendCommand;
    global.onClientMessage = onClientMessage;
    global.ClientMessage = ClientMessage;
    global.ChangeText = ChangeText;
    global.Pelta = {
        commandUrl: commandUrl,
        byId: byId,
        setText: setText,
        setShown: setShown,
        parseDeviceList: parseDeviceList,
        fillDeviceSelect: fillDeviceSelect,
        saveChosenDevice: saveChosenDevice,
        setLevel: setLevel
    };
})(window);
