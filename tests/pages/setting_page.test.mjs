// The settings page in headless Chromium, with the test playing the client.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, SIZES } from './support/browser.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// What GetRecordPath answers: the three lists, then the folder.
async function answerGetRecordPath(p, folder) {
    await p.event('GetDeviceList', '{"type":"Speaker","list":[{"id":"spk-1", "name":"扬声器 1"},' +
                                   '{"id":"spk-2", "name":"扬声器 2"}]}');
    await p.event('GetDeviceList', '{"type":"Mic","list":[{"id":"mic\\1", "name":"麦克风"}]}');
    await p.event('GetDeviceList', '{"type":"Camera","list":[{"id":"USB/cam", "name":"摄像头"}]}');
    await p.event('SelectRecordPath', folder);
}

test('devices are listed and a new choice is stored at once', async () => {
    const p = await openPage(browser, 'setting.html', { size: SIZES.setting });
    assert.deepEqual(await p.newCommands(), ['GetRecordPath']);
    await answerGetRecordPath(p, '/home/li/Documents/Pelta/record');
    assert.equal(await p.page.inputValue('#speaker-select'), 'spk-1');
    assert.equal(await p.page.inputValue('#record-path'), '/home/li/Documents/Pelta/record');
    assert.equal(await p.text('#device-status'), '');
    const cases = [['#speaker-select', 'spk-2', 'SaveChiocedDevice?Speaker:spk-2', '扬声器已换成“扬声器 2”'],
                   ['#mic-select', 'mic\\1', 'SaveChiocedDevice?Mic:mic\\1', '麦克风已换成'],
                   ['#camera-select', 'USB/cam', 'SaveChiocedDevice?Camera:USB/cam', '摄像头已换成']];
    for (const [select, value, command, words] of cases) {
        // Re-choosing needs a change: the camera list has one entry, so choose it by event.
        if ((await p.page.inputValue(select)) === value) {
            await p.page.$eval(select, (el) => el.dispatchEvent(new Event('change')));
        } else {
            await p.page.locator(select).selectOption(value);
        }
        assert.deepEqual(await p.newCommands(), [command], select);
        assert.ok((await p.text('#device-status')).includes(words), select);
    }
    // A later answer keeps the choices made.
    await answerGetRecordPath(p, '/home/li/Documents/Pelta/record');
    assert.equal(await p.page.inputValue('#speaker-select'), 'spk-2');
    await p.page.locator('#device-check').click();
    assert.deepEqual(await p.newCommands(), ['CreateWindow?PAGE_TEST']);
    await p.shot('setting');
    assert.deepEqual(p.outside, []);
    assert.deepEqual(p.errors, []);
    await p.close();
});

test('the recording folder is chosen, saved and confirmed by reading it back', async () => {
    const p = await openPage(browser, 'setting.html', { size: SIZES.setting });
    await answerGetRecordPath(p, 'NULL');
    // No folder chosen yet: the box is empty and says where recordings go.
    assert.equal(await p.page.inputValue('#record-path'), '');
    assert.ok((await p.page.getAttribute('#record-path', 'placeholder')).includes('Pelta/record'));
    await p.page.locator('#save-folder').click();
    assert.ok((await p.text('#folder-status')).includes('请先选择'));
    await p.newCommands();

    await p.page.locator('#choose-folder').click();
    assert.deepEqual(await p.newCommands(), ['SelectRecordPath?']);
    await p.event('SelectRecordPath', '/home/li/课堂 录像');
    assert.equal(await p.page.inputValue('#record-path'), '/home/li/课堂 录像');

    const cases = [
        // saved, what the client reads back, confirmed
        ['/home/li/课堂 录像', '/home/li/课堂 录像', true],
        ['/proc/no', 'NULL', false],
        ['$HOME/rec', '/home/li/Documents/rec', true],
        ['$HOME\\rec', '/home/li/Documents\\rec', true],
        ['$HOME/rec', '/elsewhere/other', false]
    ];
    for (const [saved, readBack, confirmed] of cases) {
        await p.page.locator('#record-path').fill(saved);
        await p.page.locator('#record-path').press('Enter');
        assert.deepEqual(await p.newCommands(), ['SaveRecordPath?' + saved, 'GetRecordPath'], saved);
        assert.ok((await p.text('#folder-status')).includes('正在保存'));
        await answerGetRecordPath(p, readBack);
        const status = await p.text('#folder-status');
        assert.equal(status.includes('已保存'), confirmed, `${saved} -> ${readBack}: ${status}`);
        assert.equal(status.includes('保存没有成功'), !confirmed, saved);
    }
    await p.close();
});

test('without device lists the page says so, and everything fits the window', async () => {
    const p = await openPage(browser, 'setting.html', { size: SIZES.setting, clock: true });
    await p.page.clock.fastForward(9000);
    assert.ok((await p.text('#device-status')).includes('没有收到设备列表'));
    await p.event('GetDeviceList', '{"type":"Speaker","list":[]}');
    await p.event('GetDeviceList', '{"type":"Mic","list":[]}');
    await p.event('GetDeviceList', '{"type":"Camera","list":[{"id":"c", "name":"摄像头"}]}');
    assert.equal(await p.text('#device-status'), '没有找到扬声器、麦克风');
    await p.event('SelectRecordPath', '/home/li/Documents/Pelta/record');
    await p.page.locator('#record-path').fill('/home/li/x');
    await p.page.locator('#record-path').press('Enter');
    const overflow = await p.page.evaluate(() => [document.scrollingElement.scrollHeight - innerHeight,
                                                   document.scrollingElement.scrollWidth - innerWidth]);
    assert.deepEqual(overflow.map((v) => v > 0), [false, false], String(overflow));
    await p.close();
});
