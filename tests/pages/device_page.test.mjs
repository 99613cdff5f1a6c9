// The device check page in headless Chromium, with the test playing the client.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, SIZES } from './support/browser.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const SPEAKERS = '{"type":"Speaker","list":[{"id":"virtual-speaker", "name":"虚拟扬声器"},' +
                 '{"id":"ROOT\\new\\{0.0.1}", "name":"HDMI "Out""}]}';
const MICS = '{"type":"Mic","list":[{"id":"virtual-mic", "name":"虚拟麦克风"}]}';
// Camera ids arrive with "/" where the device has "\".
const CAMERAS = '{"type":"Camera","list":[{"id":"USB/VID_046D&PID_0825/1", "name":"USB 摄像头"},' +
                '{"id":"virtual-camera", "name":"虚拟摄像头"}]}';

async function options(p, select) {
    return p.page.$$eval(select + ' option', (all) => all.map((o) => [o.value, o.textContent]));
}

test('a whole check: every step lists, stores, measures and the verdict is stored', async () => {
    const p = await openPage(browser, 'devicedetection.html', { size: SIZES.device });
    assert.deepEqual(await p.newCommands(), ['DetectDeviceType?1']);
    assert.ok(await p.visible('#step-speaker'));
    assert.equal(await p.page.evaluate(() => document.activeElement.id), 'speaker-yes');

    // Speaker: ids and names exactly as the client gave them.
    await p.event('GetDeviceList', SPEAKERS);
    assert.deepEqual(await options(p, '#speaker-select'),
                     [['virtual-speaker', '虚拟扬声器'], ['ROOT\\new\\{0.0.1}', 'HDMI "Out"']]);
    await p.page.locator('#speaker-play').click();
    await p.event('SetVolume', '62');
    assert.equal(await p.page.getAttribute('#speaker-meter', 'aria-valuenow'), '62');
    await p.page.locator('#speaker-select').selectOption('ROOT\\new\\{0.0.1}');
    assert.deepEqual(await p.newCommands(), ['PlayMusic', 'SaveChiocedDevice?Speaker:ROOT\\new\\{0.0.1}',
                                             'StopMusic', 'PlayMusic']);
    await p.shot('device-speaker');
    await p.page.locator('#speaker-yes').click();
    assert.deepEqual(await p.newCommands(), ['StopMusic', 'DetectDeviceType?2']);

    // Microphone: the level follows SetVolume, out-of-range levels are held to 0..100.
    await p.event('GetDeviceList', MICS);
    for (const [level, shown] of [['35', '35'], ['250', '100'], ['x', '0'], ['-3', '0']]) {
        await p.event('SetVolume', level);
        assert.equal(await p.page.getAttribute('#mic-meter', 'aria-valuenow'), shown, level);
    }
    await p.event('SetVolume', '48');
    await p.shot('device-mic');
    await p.page.locator('#mic-yes').click();
    assert.deepEqual(await p.newCommands(), ['DetectDeviceType?3']);

    // Camera: the preview goes over the page's camera area; a new choice keeps the "/".
    await p.event('GetDeviceList', CAMERAS);
    const box = await p.page.locator('#camera-area').boundingBox();
    const rect = `Rect(${Math.round(box.x)},${Math.round(box.y)},320,240)`;
    assert.deepEqual(await p.newCommands(), ['SetCameraRect?' + rect]);
    await p.page.locator('#camera-select').selectOption('virtual-camera');
    await p.page.locator('#camera-select').selectOption('USB/VID_046D&PID_0825/1');
    await p.page.waitForTimeout(400);
    assert.deepEqual(await p.newCommands(), ['SaveChiocedDevice?Camera:virtual-camera',
                                             'SaveChiocedDevice?Camera:USB/VID_046D&PID_0825/1',
                                             'SetCameraRect?' + rect, 'SetCameraRect?' + rect]);
    await p.shot('device-camera');
    await p.page.locator('#camera-yes').click();
    assert.deepEqual(await p.newCommands(), ['DetectDeviceType?5']);

    // Network.
    assert.ok((await p.text('#network-verdict')).includes('正在检测'));
    await p.event('Test_Network', 'ok');
    assert.ok((await p.text('#network-verdict')).includes('网络连接正常'));
    await p.page.locator('#network-next').click();
    assert.deepEqual(await p.newCommands(), ['DetectDeviceType?6', 'SetDetectionResult?ok']);
    assert.deepEqual(await p.page.$$eval('#results li', (all) => all.map((li) => li.innerText.replace(/\s+/g, ' '))),
                     ['扬声器 正常', '麦克风 正常', '摄像头 正常', '网络 正常']);
    await p.shot('device-result');
    await p.page.locator('#finish').click();
    assert.deepEqual(await p.newCommands(), ['CloseWindow?PAGE_DEVICE']);
    assert.deepEqual(p.outside, []);
    assert.deepEqual(p.errors, []);
    await p.close();
});

test('a failing step makes the verdict fail, and a new check starts from the speaker', async () => {
    const p = await openPage(browser, 'devicedetection.html', { size: SIZES.device });
    await p.page.locator('#speaker-no').click();
    await p.page.locator('#mic-yes').click();
    await p.page.locator('#camera-yes').click();
    await p.event('Test_Network', 'failed');
    assert.ok((await p.text('#network-verdict')).includes('连不上课堂服务'));
    await p.page.locator('#network-next').click();
    assert.deepEqual((await p.newCommands()).slice(-2), ['DetectDeviceType?6', 'SetDetectionResult?fail']);
    assert.ok((await p.text('#results')).includes('有问题'));
    assert.ok(await p.page.$eval('#overall', (el) => el.classList.contains('bad')));
    // The step list marks what failed.
    assert.deepEqual(await p.page.$$eval('#steps li', (all) => all.map((li) => li.className.trim())),
                     ['failed', 'passed', 'passed', 'failed', 'current']);
    await p.page.locator('#restart').click();
    assert.deepEqual(await p.newCommands(), ['DetectDeviceType?1']);
    assert.ok(await p.visible('#step-speaker'));
    await p.close();
});

test('no device list in time, or an empty one, is said in words', async () => {
    const p = await openPage(browser, 'devicedetection.html', { size: SIZES.device, clock: true });
    await p.page.clock.fastForward(9000);
    assert.ok((await p.text('#speaker-status')).includes('没有收到设备列表'));
    await p.event('GetDeviceList', '{"type":"Speaker","list":[]}');
    assert.ok((await p.text('#speaker-status')).includes('没有找到扬声器'));
    assert.ok(await p.page.isDisabled('#speaker-select'));
    // A list that arrives in time stops the waiting.
    await p.page.locator('#speaker-yes').click();
    await p.event('GetDeviceList', MICS);
    await p.page.clock.fastForward(9000);
    assert.ok((await p.text('#mic-status')).includes('找到 1 个麦克风'));
    await p.close();
});

test('device lists are read exactly as the client writes them', async () => {
    const p = await openPage(browser, 'devicedetection.html', { size: SIZES.device });
    const cases = [
        ['{"type":"Camera","list":[]}', { type: 'Camera', list: [] }],
        ['{"type":"Mic","list":[{"id":"A", "name":"N1"},{"id":"B", "name":"N2"}]}',
         { type: 'Mic', list: [{ id: 'A', name: 'N1' }, { id: 'B', name: 'N2' }] }],
        // Backslashes and quotes stay as they are; JSON.parse would change or refuse them.
        ['{"type":"Speaker","list":[{"id":"ROOT\\new", "name":"a "b" c"}]}',
         { type: 'Speaker', list: [{ id: 'ROOT\\new', name: 'a "b" c' }] }],
        ['{"type":"Camera","list":[{"id":"USB/1", "name":"前置 摄像头"}]}',
         { type: 'Camera', list: [{ id: 'USB/1', name: '前置 摄像头' }] }],
        // Other well-formed JSON is still read.
        ['{ "type": "Mic", "list": [ { "id": "x", "name": "y" } ] }',
         { type: 'Mic', list: [{ id: 'x', name: 'y' }] }],
        ['', null],
        ['not a list', null],
        ['{"type":"Mic"}', null]
    ];
    for (const [text, expected] of cases) {
        assert.deepEqual(await p.page.evaluate((t) => Pelta.parseDeviceList(t), text), expected, text);
    }
    await p.close();
});

test('the device check fits its window and is worked by keyboard alone', async () => {
    const p = await openPage(browser, 'devicedetection.html', { size: SIZES.device });
    await p.event('GetDeviceList', SPEAKERS);
    for (const step of ['speaker', 'mic', 'camera']) {
        const overflow = await p.page.evaluate(() => {
            const main = document.querySelector('.page-device main');
            return [main.scrollHeight - main.clientHeight, document.scrollingElement.scrollWidth - innerWidth];
        });
        assert.deepEqual(overflow.map((v) => v > 0), [false, false], step + ' ' + overflow);
        // The focus sits on the "yes" answer: Enter goes on.
        await p.page.keyboard.press('Enter');
    }
    assert.ok(await p.visible('#step-network'));
    await p.event('Test_Network', 'ok');
    await p.page.keyboard.press('Enter');
    assert.ok(await p.visible('#step-result'));
    await p.page.keyboard.press('Enter');
    assert.deepEqual((await p.newCommands()).slice(-3),
                     ['DetectDeviceType?6', 'SetDetectionResult?ok', 'CloseWindow?PAGE_DEVICE']);
    await p.close();
});
