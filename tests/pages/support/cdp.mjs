// A small DevTools-protocol client for the pages inside the real client. Qt WebEngine opens
// the protocol on QTWEBENGINE_REMOTE_DEBUGGING; each page is a target with its own socket.
// Input goes in as real mouse and key events, as a person's would.
import { setTimeout as sleep } from 'node:timers/promises';

if (typeof WebSocket !== 'function') {
    throw new Error('this node has no WebSocket: run it with --experimental-websocket (node 20)');
}

// The page targets of the browser at `port` (each {id, url, title, webSocketDebuggerUrl}).
export async function listPages(port) {
    try {
        const answer = await fetch(`http://127.0.0.1:${port}/json/list`);
        return (await answer.json()).filter((t) => t.type === 'page');
    } catch {
        return [];
    }
}

// Waits until a page whose address ends with `ending` is there; answers a connected PageSession.
export async function waitForPage(port, ending, timeoutMs = 60000) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
        const target = (await listPages(port)).find((t) => t.url.endsWith(ending));
        if (target) {
            const session = new PageSession(target);
            await session.connect();
            return session;
        }
        await sleep(200);
    }
    throw new Error(`no page ending with ${ending} within ${timeoutMs} ms`);
}

export class PageSession {
    constructor(target) {
        this.target = target;
        this.nextId = 1;
        this.pending = new Map();
    }

    connect() {
        return new Promise((resolve, reject) => {
            this.socket = new WebSocket(this.target.webSocketDebuggerUrl);
            this.socket.onopen = () => resolve();
            this.socket.onerror = (e) => reject(new Error('DevTools socket: ' + (e.message || e.type)));
            this.socket.onmessage = (event) => {
                const message = JSON.parse(event.data);
                const waiting = message.id && this.pending.get(message.id);
                if (!waiting) return;
                this.pending.delete(message.id);
                if (message.error) {
                    waiting.reject(new Error(message.error.message));
                } else {
                    waiting.resolve(message.result);
                }
            };
        });
    }

    send(method, params = {}, timeoutMs = 15000) {
        const id = this.nextId++;
        this.socket.send(JSON.stringify({ id, method, params }));
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => {
                this.pending.delete(id);
                reject(new Error(`${method}: no answer in ${timeoutMs} ms`));
            }, timeoutMs);
            this.pending.set(id, {
                resolve: (v) => { clearTimeout(timer); resolve(v); },
                reject: (e) => { clearTimeout(timer); reject(e); }
            });
        });
    }

    // The value of a script expression in the page.
    async evaluate(expression) {
        const result = await this.send('Runtime.evaluate', { expression, returnByValue: true });
        if (result.exceptionDetails) {
            throw new Error('page script failed: ' + JSON.stringify(result.exceptionDetails).slice(0, 300));
        }
        return result.result.value;
    }

    // Waits until `expression` is true in the page (an expression that fails, for example
    // while the page is still loading, counts as not yet).
    async waitFor(expression, timeoutMs = 30000, what = expression) {
        const deadline = Date.now() + timeoutMs;
        let last = '';
        while (Date.now() < deadline) {
            try {
                if (await this.evaluate(`!!(${expression})`)) return;
            } catch (e) {
                last = ' (last: ' + e.message.slice(0, 200) + ')';
            }
            await sleep(150);
        }
        throw new Error(`page never got to: ${what}${last}`);
    }

    text(selector) {
        return this.evaluate(`(document.querySelector(${JSON.stringify(selector)}) || {}).innerText || ''`);
    }

    visible(selector) {
        return this.evaluate(`(function () {
            var el = document.querySelector(${JSON.stringify(selector)});
            return !!el && !!(el.offsetWidth || el.offsetHeight || el.getClientRects().length);
        })()`);
    }

    // A mouse click in the middle of an element, as the user's click.
    async click(selector) {
        await this.waitFor(`document.querySelector(${JSON.stringify(selector)})`, 10000, selector);
        const box = await this.evaluate(`(function () {
            var el = document.querySelector(${JSON.stringify(selector)});
            el.scrollIntoView({block: 'center'});
            var r = el.getBoundingClientRect();
            return {x: r.left + r.width / 2, y: r.top + r.height / 2, w: r.width};
        })()`);
        if (!box.w) throw new Error(selector + ' is not shown');
        for (const type of ['mousePressed', 'mouseReleased']) {
            await this.send('Input.dispatchMouseEvent',
                            { type, x: box.x, y: box.y, button: 'left', clickCount: 1 });
        }
    }

    // Puts the focus in a field and types the text into it.
    async type(selector, text) {
        await this.click(selector);
        await this.evaluate(`document.querySelector(${JSON.stringify(selector)}).select && ` +
                            `document.querySelector(${JSON.stringify(selector)}).select()`);
        await this.send('Input.insertText', { text });
    }

    async press(key) {
        const codes = { Enter: 13, Tab: 9, Escape: 27 };
        const base = { key, code: key, windowsVirtualKeyCode: codes[key], nativeVirtualKeyCode: codes[key] };
        await this.send('Input.dispatchKeyEvent',
                        { type: 'rawKeyDown', ...base, ...(key === 'Enter' ? { text: '\r' } : {}) });
        if (key === 'Enter') await this.send('Input.dispatchKeyEvent', { type: 'char', ...base, text: '\r' });
        await this.send('Input.dispatchKeyEvent', { type: 'keyUp', ...base });
    }

    close() {
        try { this.socket.close(); } catch { /* already closed */ }
    }
}
