// The real PeltaClient for page tests: a copy of the built program folder with the pages of
// the source tree, its own Documents folder, a dev server of its own on free ports, unattended
// dialogs, and the DevTools protocol open on a free port so the tests can work the pages.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const STAGE = process.env.PELTA_STAGE_DIR;
const PAGES = process.env.PELTA_PAGES_DIR;
const DEVSERVER = process.env.PELTA_DEVSERVER;
const DEVSERVER_DOCS = process.env.PELTA_DEVSERVER_DOCS;
export const SHOTS_DIR = process.env.PELTA_SHOTS_DIR;

export function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.once('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

// The dev server with the demo accounts and documents; resolves once it listens.
export async function startDevServer() {
    const args = ['--http-port', '0', '--https-port', '0', '--demo', '--quiet',
                  '--cert', path.join(STAGE, 'devserver', 'server.pem'),
                  '--key', path.join(STAGE, 'devserver', 'server-key.pem')];
    if (DEVSERVER_DOCS) args.push('--docs', DEVSERVER_DOCS);
    const child = spawn(DEVSERVER, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    const ports = await new Promise((resolve, reject) => {
        let out = '';
        const timer = setTimeout(() => reject(new Error('dev server did not start')), 20000);
        child.stdout.on('data', (chunk) => {
            out += chunk;
            const m = /listening http:\/\/127\.0\.0\.1:(\d+) https:\/\/127\.0\.0\.1:(\d+)/.exec(out);
            if (m) {
                clearTimeout(timer);
                resolve({ http: Number(m[1]), https: Number(m[2]) });
            }
        });
        child.once('exit', (code) => reject(new Error('dev server ended with ' + code)));
    });
    return {
        ...ports,
        base: `http://127.0.0.1:${ports.http}`,
        async requests() {
            const answer = await fetch(`http://127.0.0.1:${ports.http}/_control/requests`);
            return answer.json();
        },
        stop() {
            child.kill('SIGTERM');
        }
    };
}

export class ClientUnderTest {
    // `changeFolder(programFolder)` may change the program folder before the start; `probeUrl`
    // replaces the address whose reachability the client watches (the dev server's by default).
    constructor(devserver, { changeFolder, probeUrl } = {}) {
        this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'pelta-pages-'));
        this.program = path.join(this.root, 'prog');
        this.documents = path.join(this.root, 'docs');
        this.home = path.join(this.root, 'home');
        fs.cpSync(STAGE, this.program, { recursive: true });
        // A first start: no settings that a run of the client from the build folder left there.
        for (const left of ['conf', 'NULL', 'fish.txt']) {
            fs.rmSync(path.join(this.program, left), { recursive: true, force: true });
        }
        fs.rmSync(path.join(this.program, 'pages'), { recursive: true, force: true });
        fs.cpSync(PAGES, path.join(this.program, 'pages'), { recursive: true });
        fs.mkdirSync(this.documents, { recursive: true });
        fs.mkdirSync(this.home, { recursive: true });
        fs.writeFileSync(path.join(this.program, 'deploy.ini'), [
            '[Deploy]',
            `RoomService=${devserver.base}`,
            `UpdateService=${devserver.base}`,
            `GroupService=https://127.0.0.1:${devserver.https}`,
            'GroupServiceCA=devserver/ca.pem',
            `ProbeUrl=${probeUrl || devserver.base + '/'}`,
            ''
        ].join('\n'));
        if (changeFolder) changeFolder(this.program);
    }

    async start() {
        this.devtoolsPort = await freePort();
        const out = fs.openSync(path.join(this.root, 'stdout.txt'), 'a');
        // The pages are what is tested here: the engines simulate the rooms (an empty scenario)
        // instead of holding them on a media server.
        const scenario = path.join(this.root, 'scenario.json');
        if (!fs.existsSync(scenario)) fs.writeFileSync(scenario, '{}');
        this.child = spawn(path.join(this.program, 'PeltaClient'), [], {
            cwd: this.program,
            stdio: ['ignore', out, out],
            env: {
                ...process.env,
                HOME: this.home,
                XDG_DOCUMENTS_DIR: this.documents,
                XDG_CONFIG_HOME: path.join(this.home, '.config'),
                PELTA_UNATTENDED: '1',
                PELTA_DISABLE_GPU: '1',
                PELTA_SDK_SCENARIO: process.env.PELTA_SDK_SCENARIO || scenario,
                QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${this.devtoolsPort}`
            }
        });
        this.exited = new Promise((resolve) => this.child.once('exit', resolve));
    }

    // Every line the client logged so far.
    log() {
        const dir = path.join(this.documents, 'Pelta', 'Log');
        if (!fs.existsSync(dir)) return '';
        const files = fs.readdirSync(dir, { recursive: true })
            .map((f) => path.join(dir, f))
            .filter((f) => f.endsWith('.log') && fs.statSync(f).isFile())
            .sort();
        return files.map((f) => fs.readFileSync(f, 'utf8')).join('');
    }

    // Waits until the log holds `text` (a string or a RegExp).
    async waitForLog(text, timeoutMs = 30000) {
        const deadline = Date.now() + timeoutMs;
        while (Date.now() < deadline) {
            const log = this.log();
            if (typeof text === 'string' ? log.includes(text) : text.test(log)) return;
            await sleep(150);
        }
        throw new Error(`the client's log never showed ${text}`);
    }

    // The commands the client received, in order, as "Name?param" ("Name" with no parameter).
    commands() {
        const found = [];
        const re = /\[MY::CWebCmd::Process:\d+\]cmd\[(.*?)\], param\[(.*?)\]\n/g;
        for (let m; (m = re.exec(this.log()));) found.push(m[2] ? `${m[1]}?${m[2]}` : m[1]);
        return found;
    }

    // A screenshot of the whole screen (the client's windows as a person sees them), taken
    // after a moment so that the windows have painted what the pages just changed.
    async shot(name) {
        if (!SHOTS_DIR) return;
        await sleep(800);
        fs.mkdirSync(SHOTS_DIR, { recursive: true });
        execFileSync('import', ['-window', 'root', path.join(SHOTS_DIR, name + '.png')]);
    }

    // Orderly end, SIGKILL after 15 s; the folder is removed unless PELTA_KEEP_TEST_FILES is set.
    async stop() {
        if (this.child && this.child.exitCode === null) {
            this.child.kill('SIGTERM');
            const ended = await Promise.race([this.exited.then(() => true), sleep(15000).then(() => false)]);
            if (!ended) {
                this.child.kill('SIGKILL');
                await this.exited;
            }
        }
        if (!process.env.PELTA_KEEP_TEST_FILES) fs.rmSync(this.root, { recursive: true, force: true });
    }
}
