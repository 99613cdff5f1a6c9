// The demo lesson: works the main page of a running PeltaClient as a teacher would, over the
// DevTools protocol the client opens on QTWEBENGINE_REMOTE_DEBUGGING, and clicks the title
// strip's record button with xdotool. Sign in, create a room, camera on, wait for the remote
// member of the engine's demo scenario, record the screen for 5 seconds, leave, sign out.
// Screenshots of each step go to the screenshot folder; the paths of everything it made are
// printed at the end.
//
//   node --experimental-websocket lesson.mjs --port P --documents DIR --shots DIR
//        [--user teacher --password teacher123 --room 1000 --record-seconds 5]
//        [--members 1 --hold 0]
// --members: how many remote members to wait for; --hold: seconds to stay in the lesson once
// they are all shown (the line "demo: holding" starts them); --record-seconds 0: no recording.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { waitForPage } from '../../tests/pages/support/cdp.mjs';

function options(argv) {
    const o = { user: 'teacher', password: 'teacher123', room: '1000', 'record-seconds': '5',
               members: '1', hold: '0' };
    for (let i = 0; i < argv.length; i += 2) {
        if (!argv[i].startsWith('--') || argv[i + 1] === undefined) {
            throw new Error(`bad argument ${argv[i]}`);
        }
        o[argv[i].slice(2)] = argv[i + 1];
    }
    for (const required of ['port', 'documents', 'shots']) {
        if (!o[required]) throw new Error(`--${required} is missing`);
    }
    return o;
}

const o = options(process.argv.slice(2));
const made = [];

function step(text) {
    console.log(`demo: ${text}`);
}

function files(dir, ending) {
    if (!fs.existsSync(dir)) return [];
    return fs.readdirSync(dir, { recursive: true })
        .map((f) => path.join(dir, f))
        .filter((f) => f.endsWith(ending) && fs.statSync(f).isFile())
        .sort();
}

function clientLog() {
    return files(path.join(o.documents, 'Pelta', 'Log'), '.log')
        .map((f) => fs.readFileSync(f, 'utf8')).join('');
}

function waitForLog(text, timeoutMs, what) {
    return waitFor(() => clientLog().includes(text), timeoutMs, what);
}

async function shot(name) {
    await sleep(800);  // the windows paint what just changed
    fs.mkdirSync(o.shots, { recursive: true });
    const file = path.join(o.shots, `demo-${name}.png`);
    execFileSync('import', ['-window', 'root', file]);
    made.push(file);
    step(`screenshot ${file}`);
}

// A click of the main window's title-strip record button (native, not part of the page). The
// buttons sit right to left from 150 pixels before the right edge: exit room, setting, record;
// the record button widens to 200 pixels while recording, keeping its right edge.
function clickRecordButton(recording) {
    const id = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Pelta Client$'])
        .toString().trim().split('\n')[0];
    const geometry = execFileSync('xdotool', ['getwindowgeometry', '--shell', id]).toString();
    const value = (key) => Number(new RegExp(`^${key}=(-?\\d+)`, 'm').exec(geometry)[1]);
    const right = value('X') + value('WIDTH');
    const centre = recording ? right - 290 - 140 + 100 : right - 290 + 30;
    execFileSync('xdotool', ['mousemove', '--sync', String(centre), String(value('Y') + 13),
                             'click', '1']);
}

// The remote members the client put on screen so far (one log line each, per Tencent user).
function remoteMembersShown() {
    return new Set([...clientLog().matchAll(/userID\((.*?)\) ShowWindow/g)].map((m) => m[1])).size +
           new Set([...clientLog().matchAll(/SetupRemoteVideo\(uid: (\d+)\)/g)].map((m) => m[1])).size;
}

async function waitFor(condition, timeoutMs, what) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
        if (condition()) return;
        await sleep(200);
    }
    throw new Error(`the client never got to: ${what}`);
}

// The title strip's record button: recording for --record-seconds, then the finished file.
async function recordLocally(recordFolder, recordingsBefore) {
    step(`recording the screen for ${o['record-seconds']} seconds`);
    clickRecordButton(false);
    await waitForLog('[StartLocalRecord:', 10000, 'the local recording');
    await sleep(Number(o['record-seconds']) * 1000);
    await shot('4-recording');
    clickRecordButton(true);
    await waitForLog('[StopLocalRecord:', 10000, 'the end of the recording');

    // The recorder finishes its file and ends.
    let recording = '';
    const deadline = Date.now() + 30000;
    while (!recording && Date.now() < deadline) {
        await sleep(500);
        let running = true;
        try {
            execFileSync('pgrep', ['-x', 'CalyxCapture']);
        } catch {
            running = false;
        }
        const fresh = files(recordFolder, '.mp4').filter((f) => !recordingsBefore.has(f));
        if (!running && fresh.length) recording = fresh[fresh.length - 1];
    }
    if (!recording) throw new Error(`no finished recording in ${recordFolder}`);
    made.push(recording);
    step(`recording ${recording} (${fs.statSync(recording).size} bytes)`);
}

async function main() {
    const recordFolder = path.join(o.documents, 'Pelta', 'record');
    const recordingsBefore = new Set(files(recordFolder, '.mp4'));

    step('waiting for the main page');
    const page = await waitForPage(Number(o.port), '/pages/main.html', 90000);
    await page.waitFor("document.readyState === 'complete'", 30000, 'the page to load');
    await sleep(1500);
    if (await page.evaluate("!document.getElementById('first-run').hidden")) {
        await shot('1-first-run');
        await page.press('Escape');  // the device check can wait for another day
    }

    step(`signing in as ${o.user}`);
    await page.type('#user', o.user);
    await page.press('Tab');
    await page.send('Input.insertText', { text: o.password });
    await page.press('Enter');
    await page.waitFor("!document.getElementById('view-lobby').hidden", 60000, 'the lobby');
    await shot('2-lobby');

    step(`creating room ${o.room}`);
    await page.type('#create-room', o.room);
    await page.press('Enter');
    await page.waitFor("!document.getElementById('view-lesson').hidden", 60000, 'the lesson');
    await page.waitFor("document.getElementById('media-status').textContent.includes('摄像头已打开')",
                       30000, 'the camera');
    const room = await page.text('#lesson-room');
    step(`in room ${room}, camera on`);

    step(`waiting for ${o.members} remote member(s)`);
    await waitFor(() => remoteMembersShown() >= Number(o.members), 30000,
                  `${o.members} remote member(s) on screen`);
    await sleep(1500);
    await shot('3-lesson');
    if (Number(o.hold) > 0) {
        step(`holding ${o.hold} seconds`);
        await sleep(Number(o.hold) * 1000);
        step('held');
    }
    if (Number(o['record-seconds']) > 0) await recordLocally(recordFolder, recordingsBefore);

    step('leaving the room');
    await page.click('#leave');
    await page.waitFor("!document.getElementById('view-lobby').hidden", 60000, 'the lobby again');
    step('signing out');
    await page.click('#lobby-signout');
    await page.waitFor("!document.getElementById('view-signin').hidden", 60000, 'the sign-in form');
    await shot('5-signed-out');
    page.close();

    for (const log of files(path.join(o.documents, 'Pelta', 'Log'), '.log')) made.push(log);
    console.log('demo: the lesson is over. Made:');
    for (const file of made) console.log(`  ${file}`);
}

main().then(() => process.exit(0), (e) => {
    console.error(`demo: FAILED: ${e.message}`);
    process.exit(1);
});
