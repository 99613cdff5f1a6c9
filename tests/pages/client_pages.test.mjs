// The pages inside the real PeltaClient under the test display, against a dev server of their
// own: what a person clicks and types reaches the client as the right commands (read from the
// client's log and the dev server's record), and what the client answers shows on the pages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import net from 'node:net';
import { ClientUnderTest, freePort, startDevServer } from './support/client.mjs';
import { waitForPage } from './support/cdp.mjs';

let devserver;
before(async () => { devserver = await startDevServer(); });
after(() => devserver.stop());

// The commands of `client` from the first one named `first` on.
function commandsFrom(client, first) {
    const all = client.commands();
    const at = all.findIndex((c) => c === first || c.startsWith(first + '?'));
    return at < 0 ? [] : all.slice(at);
}

async function waitFor(condition, timeoutMs, what) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
        if (condition()) return;
        await sleep(200);
    }
    throw new Error('never came: ' + what);
}

// The shown windows of the client's download dialog.
function downloadDialogs() {
    try {
        return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '文件下载'])
            .toString().trim().split('\n').filter(Boolean);
    } catch {
        return [];  // xdotool ends with 1 when nothing matches
    }
}

// Escape on the download dialog, as the user's key press.
function closeDownloadDialog() {
    for (const id of downloadDialogs()) {
        try {
            execFileSync('xdotool', ['windowfocus', '--sync', id]);
        } catch {
            // a window that went meanwhile
        }
    }
    execFileSync('xdotool', ['key', 'Escape']);
}

// The drawn windows' caption: their pages start this far below their top.
const DRAWN_CAPTION = 48;

function cameraRectsAsked(client) {
    const re = /cmd\[SetCameraRect\], param\[Rect\((\d+),(\d+),(\d+),(\d+)\)\]/g;
    const found = [];
    for (let m; (m = re.exec(client.log()));) {
        const [x, y, width, height] = m.slice(1).map(Number);
        found.push({ x, y, width, height });
    }
    return found;
}

// The device-check window and the camera preview inside it (the one 320 by 240 window among
// its descendants), in screen coordinates, once the preview has been moved there.
async function previewOnScreen() {
    const deadline = Date.now() + 10000;
    let last = '';
    while (Date.now() < deadline) {
        try {
            const id = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^设备检测$'])
                .toString().trim().split('\n')[0];
            const info = execFileSync('xwininfo', ['-id', id]).toString();
            const window = {
                x: Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]),
                y: Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1])
            };
            last = execFileSync('xwininfo', ['-tree', '-id', id]).toString();
            const m = /\s320x240\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/.exec(last);
            if (m) {
                return { window, preview: { x: Number(m[1]), y: Number(m[2]), width: 320, height: 240 } };
            }
        } catch (e) {
            last = e.message;
        }
        await sleep(200);
    }
    throw new Error('no camera preview in the device-check window: ' + last.slice(0, 2000));
}

function readIni(file) {
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
}

test('start-up: versions and the saved login show, the first-run offer opens the device check',
     { timeout: 180000 }, async () => {
    const client = new ClientUnderTest(devserver);
    // A saved student login with a quote in the password: it must come back exactly.
    fs.mkdirSync(path.join(client.documents, 'Pelta', 'txlog'), { recursive: true });
    fs.writeFileSync(path.join(client.documents, 'Pelta', 'txlog', 'login.ini'),
                     "[Login]\nUser=student_student1\nPasswd=stu'dent123\n");
    try {
        await client.start();
        const main = await waitForPage(client.devtoolsPort, '/pages/main.html');
        await main.waitFor("document.getElementById('client-version').textContent === 'v1.0.0.1'");
        await main.waitFor("document.getElementById('user').value === 'student1'");
        assert.equal(await main.evaluate("document.getElementById('passwd').value"), "stu'dent123");
        assert.ok(await main.evaluate("document.querySelector('input[value=student]').checked"));
        await client.waitForLog('cmd[IsFirstRun]');
        assert.deepEqual(commandsFrom(client, 'GetClientVersion').slice(0, 4),
                         ['GetClientVersion', 'GetSDKVersion', 'GetSavedUser', 'IsFirstRun']);

        await main.waitFor("!document.getElementById('first-run').hidden", 20000, 'the first-run offer');
        await client.shot('client-main-first-run');
        await main.click('#first-run-check');
        await client.waitForLog('cmd[CreateWindow], param[PAGE_DEVICE]');
        const device = await waitForPage(client.devtoolsPort, '/pages/devicedetection.html');
        await client.waitForLog('cmd[DetectDeviceType], param[1]');
        assert.ok(await device.visible('#step-speaker'));
        device.close();
        main.close();
    } finally {
        await client.stop();
    }
});

test('the device check walks through the virtual devices and stores its verdict',
     { timeout: 240000 }, async () => {
    const client = new ClientUnderTest(devserver);
    try {
        await client.start();
        const main = await waitForPage(client.devtoolsPort, '/pages/main.html');
        await main.waitFor("!document.getElementById('first-run').hidden", 30000, 'the first-run offer');
        await main.click('#first-run-check');
        const device = await waitForPage(client.devtoolsPort, '/pages/devicedetection.html');

        // Speaker: the virtual speaker is listed, the test sound plays and its level moves.
        await device.waitFor("document.querySelectorAll('#speaker-select option').length > 0 && " +
                             "!document.getElementById('speaker-select').disabled", 30000, 'speaker list');
        await device.click('#speaker-play');
        await client.waitForLog('cmd[PlayMusic]');
        await device.waitFor("Number(document.getElementById('speaker-meter').getAttribute('aria-valuenow')) > 0",
                             30000, 'a speaker level');
        await client.shot('client-device-speaker');
        await device.click('#speaker-yes');
        await client.waitForLog('cmd[StopMusic]');

        // Microphone: listed, and the level follows the virtual microphone's tone.
        await device.waitFor("!document.getElementById('mic-select').disabled", 30000, 'microphone list');
        await device.waitFor("Number(document.getElementById('mic-meter').getAttribute('aria-valuenow')) > 0",
                             30000, 'a microphone level');
        await device.click('#mic-yes');

        // Camera: listed, and the preview is placed over the page's camera area.
        await device.waitFor("!document.getElementById('camera-select').disabled", 30000, 'camera list');
        await client.waitForLog(/cmd\[SetCameraRect\], param\[Rect\(\d+,\d+,320,240\)\]/);
        await client.shot('client-device-camera');
        const asked = cameraRectsAsked(client).pop();
        const shown = await previewOnScreen();
        assert.deepEqual(shown.preview, {
            x: shown.window.x + asked.x, y: shown.window.y + DRAWN_CAPTION + asked.y,
            width: asked.width, height: asked.height
        }, 'the preview covers the page\'s camera area');
        await device.click('#camera-yes');

        // Network: the client reaches the dev server.
        await device.waitFor("document.getElementById('network-verdict').classList.contains('ok')",
                             30000, 'the network verdict');
        await device.click('#network-next');
        await device.waitFor("document.getElementById('overall').classList.contains('ok')");
        await client.shot('client-device-result');
        await device.click('#finish');
        await client.waitForLog('cmd[CloseWindow], param[PAGE_DEVICE]');

        assert.deepEqual(commandsFrom(client, 'DetectDeviceType').filter((c) =>
            /^(DetectDeviceType|SetDetectionResult|CloseWindow)/.test(c)),
            ['DetectDeviceType?1', 'DetectDeviceType?2', 'DetectDeviceType?3', 'DetectDeviceType?5',
             'DetectDeviceType?6', 'SetDetectionResult?ok', 'CloseWindow?PAGE_DEVICE']);
        assert.match(readIni(path.join(client.program, 'conf', 'config.ini')), /DeviceDetection=ok/);
        device.close();
        main.close();
    } finally {
        await client.stop();
    }
});

test('a teacher holds a lesson: sign in, create a room, camera, cloud recording, leave, sign out',
     { timeout: 240000 }, async () => {
    const client = new ClientUnderTest(devserver);
    try {
        await client.start();
        const main = await waitForPage(client.devtoolsPort, '/pages/main.html');
        await main.waitFor("!document.getElementById('first-run').hidden", 30000, 'the first-run offer');
        await main.press('Escape');
        await main.type('#user', 'teacher');
        await main.press('Tab');
        await main.send('Input.insertText', { text: 'teacher123' });
        await main.press('Enter');
        await main.waitFor("!document.getElementById('view-lobby').hidden", 60000, 'the lobby');
        assert.deepEqual(commandsFrom(client, 'setserver').slice(0, 3),
                         ['setserver?tencent', 'SetSavedUser?teacher_teacher&teacher123',
                          'LogIn?teacher&teacher123']);
        const logins = (await devserver.requests()).requests
            .filter((r) => r.target.includes('cmd=login'));
        assert.ok(logins.some((r) => r.body.includes('"id":"teacher"')), 'the dev server saw the login');
        await client.shot('client-main-lobby');

        await main.type('#create-room', '1000');
        await main.press('Enter');
        await main.waitFor("!document.getElementById('view-lesson').hidden", 60000, 'the lesson');
        assert.equal(await main.text('#lesson-room'), '1013');
        await main.waitFor("document.getElementById('info-uid').textContent === 'teacher'", 20000,
                           'the room information');
        await main.waitFor("document.getElementById('media-status').textContent.includes('摄像头已打开')",
                           30000, 'the camera');
        await client.waitForLog('cmd[ShowCamera]');

        await main.click('#rec-start');
        await main.waitFor("document.getElementById('rec-status').textContent.includes('正在录制')",
                           30000, 'the recording');
        await client.shot('client-main-lesson');
        await main.click('#rec-stop');
        await main.waitFor("document.getElementById('rec-status').textContent.includes('已停止')", 30000);

        // A document link: the client's download dialog saves it into Documents/Pelta/download.
        await main.type('#doc-url', devserver.base + '/docs/lesson1.zip');
        await main.press('Enter');
        const downloaded = path.join(client.documents, 'Pelta', 'download', 'lesson1.zip');
        await waitFor(() => fs.existsSync(downloaded), 30000, 'the downloaded document');
        await client.shot('client-main-download');
        closeDownloadDialog();
        await waitFor(() => downloadDialogs().length === 0, 10000, 'the download dialog to close');

        await main.click('#mic');
        await client.waitForLog('cmd[CloseMic]');
        await main.click('#leave');
        await main.waitFor("!document.getElementById('view-lobby').hidden", 60000, 'the lobby again');
        await main.click('#lobby-signout');
        await main.waitFor("!document.getElementById('view-signin').hidden", 60000, 'the sign-in form');
        assert.ok((await main.text('#signin-status')).includes('已退出登录'));
        const seen = (await devserver.requests()).requests.map((r) => r.target);
        for (const cmd of ['cmd=reportroom', 'cmd=logout']) {
            assert.ok(seen.some((t) => t.includes(cmd)), cmd);
        }
        main.close();
    } finally {
        await client.stop();
    }
});

test('a student on the Agora route and a listener join a room and change roles',
     { timeout: 300000 }, async () => {
    const client = new ClientUnderTest(devserver);
    try {
        await client.start();
        const main = await waitForPage(client.devtoolsPort, '/pages/main.html');
        await main.waitFor("!document.getElementById('first-run').hidden", 30000, 'the first-run offer');
        await main.click('#first-run-later');

        // A student on the Agora route: the join answers as the room's entry on that engine.
        await main.type('#user', 'student1');
        await main.type('#passwd', 'student123');
        await main.click('input[name="role"][value="student"] + span');
        await main.evaluate("document.getElementById('engine').value = 'agora'");
        await main.click('#signin');
        await main.waitFor("!document.getElementById('view-lobby').hidden", 60000, 'the lobby');
        await main.type('#join-room', '3000');
        await main.press('Enter');
        await main.waitFor("!document.getElementById('view-lesson').hidden", 60000, 'the lesson');
        assert.equal(await main.text('#lesson-room'), '3000');
        assert.equal(await main.text('#lesson-engine'), '声网线路');
        for (const button of ['#role-novideo', '#role-audience', '#role-student']) await main.click(button);
        await client.waitForLog('cmd[SetRole], param[student]');
        await client.shot('client-main-student');
        await main.click('#leave');
        await main.waitFor("!document.getElementById('view-lobby').hidden", 60000, 'the lobby again');
        await main.click('#lobby-signout');
        await main.waitFor("!document.getElementById('view-signin').hidden", 60000, 'the sign-in form');

        // A listener: joins with the listener request right behind the join.
        await main.type('#user', 'audience');
        await main.type('#passwd', 'audience123');
        await main.click('input[name="role"][value="audience"] + span');
        await main.evaluate("document.getElementById('engine').value = 'tencent'");
        await main.click('#signin');
        await main.waitFor("!document.getElementById('view-lobby').hidden", 60000, 'the lobby');
        await main.type('#join-room', '3000');
        await main.press('Enter');
        await main.waitFor("!document.getElementById('view-lesson').hidden", 60000, 'the lesson');
        assert.equal(await main.evaluate("document.getElementById('mic').getAttribute('aria-pressed')"),
                     'false');
        const commands = commandsFrom(client, 'setserver');
        const expected = ['setserver?agora', 'SetSavedUser?student_student1&student123',
                          'LogIn?student1&student123', 'EnterRoom?3000',
                          'SetRole?student_novideo', 'SetRole?audience', 'SetRole?student', 'ExitRoom',
                          'LogOut', 'setserver?tencent', 'SetSavedUser?audience_audience&audience123',
                          'LogIn?audience&audience123', 'EnterRoom?3000', 'SetFloatUsers'];
        const relevant = commands.filter((c) => /^(setserver|SetSavedUser|LogIn|EnterRoom|SetRole|ExitRoom|LogOut|SetFloatUsers)/.test(c));
        assert.deepEqual(relevant, expected);
        const joins = (await devserver.requests()).requests
            .filter((r) => r.target.includes('cmd=reportmemid') && r.body.includes('"roomnum":3000'));
        assert.ok(joins.length >= 1, 'the dev server saw the member join');
        main.close();
    } finally {
        await client.stop();
    }
});

test('a lost network shows on the lesson page until the client is back in the room',
     { timeout: 240000 }, async () => {
    // The client watches a port of the test's own: closing it is the network going away.
    const probePort = await freePort();
    const listen = () => new Promise((resolve) => {
        const server = net.createServer((socket) => socket.destroy());
        server.listen(probePort, '127.0.0.1', () => resolve(server));
    });
    let probe = await listen();
    const client = new ClientUnderTest(devserver, { probeUrl: `http://127.0.0.1:${probePort}/` });
    try {
        await client.start();
        const main = await waitForPage(client.devtoolsPort, '/pages/main.html');
        await main.waitFor("!document.getElementById('first-run').hidden", 30000, 'the first-run offer');
        await main.click('#first-run-later');
        await main.type('#user', 'teacher');
        await main.type('#passwd', 'teacher123');
        await main.press('Enter');
        await main.waitFor("!document.getElementById('view-lobby').hidden", 60000, 'the lobby');
        await main.type('#create-room', '2000');
        await main.press('Enter');
        await main.waitFor("!document.getElementById('view-lesson').hidden", 60000, 'the lesson');

        await new Promise((resolve) => probe.close(resolve));
        await main.waitFor("!document.getElementById('network-banner').hidden", 30000, 'the banner');
        assert.ok((await main.text('#network-banner')).includes('网络恢复后会自动回到课堂'));
        assert.equal(await main.evaluate("document.getElementById('mic').getAttribute('aria-pressed')"),
                     'false');
        await client.shot('client-main-network-lost');
        probe = await listen();
        await main.waitFor("document.getElementById('network-banner').hidden", 60000,
                           'the banner to go when the client is back in the room');
        assert.ok(await main.visible('#view-lesson'));
        assert.equal(await main.text('#lesson-room'), '2013');
        assert.equal(await main.evaluate("document.getElementById('mic').getAttribute('aria-pressed')"),
                     'true');

        // The page loaded again in the middle of the lesson finds its way back to it.
        await main.evaluate('window.beforeReload = true');
        await main.send('Page.reload');
        await main.waitFor("!window.beforeReload && !document.getElementById('view-lesson').hidden", 30000,
                           'the lesson after a reload');
        assert.equal(await main.text('#lesson-room'), '2013');
        assert.equal(await main.text('#lesson-who'), 'teacher');
        main.close();
    } finally {
        probe.close();
        await client.stop();
    }
});

test('settings from the title strip: devices and a recording folder that is stored',
     { timeout: 180000 }, async () => {
    const client = new ClientUnderTest(devserver);
    try {
        await client.start();
        const main = await waitForPage(client.devtoolsPort, '/pages/main.html');
        await main.waitFor("!document.getElementById('first-run').hidden", 30000, 'the first-run offer');
        await main.click('#first-run-later');
        // The title strip's "设置" button: 60 pixels wide, 150 pixels from the right edge.
        const width = Number(execFileSync('xdotool', ['getdisplaygeometry']).toString().split(' ')[0]);
        execFileSync('xdotool', ['mousemove', String(width - 4 - 120), '13', 'click', '1']);
        const setting = await waitForPage(client.devtoolsPort, '/pages/setting.html');
        await client.waitForLog('cmd[GetRecordPath]');
        await setting.waitFor("document.getElementById('camera-select').options.length > 0 && " +
                              "!document.getElementById('camera-select').disabled", 30000, 'the device lists');
        const folder = path.join(client.documents, '课堂录像');
        await setting.type('#record-path', folder);
        await setting.press('Enter');
        await client.waitForLog(`cmd[SaveRecordPath], param[${folder}]`);
        await setting.waitFor("document.getElementById('folder-status').textContent.includes('已保存')",
                              20000, 'the saved folder');
        assert.ok(fs.statSync(folder).isDirectory());
        assert.match(readIni(path.join(client.program, 'recorder.ini')), new RegExp('Path=' + folder));
        await client.shot('client-settings');
        setting.close();
        main.close();
    } finally {
        await client.stop();
    }
});

test('the error page retries the failed page until it loads', { timeout: 180000 }, async () => {
    let mainPage;
    const client = new ClientUnderTest(devserver, {
        changeFolder(program) {
            mainPage = fs.readFileSync(path.join(program, 'pages', 'main.html'));
            fs.rmSync(path.join(program, 'pages', 'main.html'));
        }
    });
    try {
        await client.start();
        const error = await waitForPage(client.devtoolsPort, '/pages/error.html');
        await error.waitFor("document.activeElement && document.activeElement.id === 'retry'");
        await client.shot('client-error');
        const missing = 'file://' + path.join(client.program, 'pages', 'main.html');
        await error.click('#retry');
        await client.waitForLog(`Start: LoadUrl(${missing})`);
        // Still missing: the error page comes back. Then the page is there again.
        const failedTwice = new RegExp(`failedUrl\\(${missing}\\)[^]*failedUrl\\(${missing}\\)`);
        await client.waitForLog(failedTwice);
        error.close();
        const again = await waitForPage(client.devtoolsPort, '/pages/error.html');
        await again.waitFor("document.activeElement && document.activeElement.id === 'retry'");
        fs.writeFileSync(path.join(client.program, 'pages', 'main.html'), mainPage);
        await again.press('Enter');
        await client.waitForLog(`Clear LastFailedUrl(${missing})`);
        const main = await waitForPage(client.devtoolsPort, '/pages/main.html');
        await main.waitFor("document.getElementById('client-version').textContent === 'v1.0.0.1'");
        assert.equal(commandsFrom(client, 'ReloadUrl').filter((c) => c === 'ReloadUrl').length, 2);
        again.close();
        main.close();
    } finally {
        await client.stop();
    }
});
