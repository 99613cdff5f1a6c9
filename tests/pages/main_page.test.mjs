// The main page in headless Chromium, with the test playing the client.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, SIZES } from './support/browser.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// Signs in by keyboard as a person would and answers the login.
async function signIn(p, user, password, role = 'teacher', answer = 'OK') {
    await p.page.locator('#user').fill(user);
    await p.page.locator('#passwd').fill(password);
    await p.page.locator(`input[name="role"][value="${role}"]`).check({ force: true });
    await p.page.locator('#passwd').press('Enter');
    if (answer !== null) await p.event('LogIn', answer);
}

// Signs in as teacher and creates room 1000, which the client opens as 1013.
async function teacherInLesson() {
    const p = await openPage(browser, 'main.html');
    await signIn(p, 'teacher', 'teacher123');
    await p.page.locator('#create-room').fill('1000');
    await p.page.locator('#create-room').press('Enter');
    await p.event('CreateRoom', 'OK1013');
    await p.newCommands();
    return p;
}

test('start-up asks the client for versions, the saved login and the first run', async () => {
    const p = await openPage(browser, 'main.html');
    assert.deepEqual(await p.newCommands(),
                     ['GetClientVersion', 'GetSDKVersion', 'GetSavedUser', 'IsFirstRun', 'getttroominfo']);
    await p.event('GetClientVersion', 'v1.0.0.1');
    await p.event('SDKVersion', '1.9.3.1');
    await p.event('SavedUser', 'student_li_lei_pw0');
    assert.equal(await p.text('#client-version'), 'v1.0.0.1');
    assert.equal(await p.text('#sdk-version'), '1.9.3.1');
    assert.equal(await p.page.inputValue('#user'), 'li_lei');
    assert.equal(await p.page.inputValue('#passwd'), 'pw0');
    assert.ok(await p.page.isChecked('input[name="role"][value="student"]'));
    // A saved password puts the focus on the sign-in button: Enter signs in.
    assert.equal(await p.page.evaluate(() => document.activeElement.id), 'signin');

    assert.equal(await p.visible('#first-run'), false);
    await p.event('IsFirstRun', 'true');
    assert.ok(await p.visible('#first-run'));
    assert.equal(await p.page.evaluate(() => document.activeElement.id), 'first-run-check');
    await p.page.keyboard.press('Enter');
    assert.deepEqual(await p.newCommands(), ['CreateWindow?PAGE_DEVICE']);
    assert.equal(await p.visible('#first-run'), false);

    await p.event('IsFirstRun', 'true');
    await p.page.keyboard.press('Escape');
    assert.equal(await p.visible('#first-run'), false);
    assert.deepEqual(await p.newCommands(), []);
    assert.deepEqual(p.errors, []);
    await p.close();
});

test('a page opened again while the client is in a room goes back to the lesson', async () => {
    const p = await openPage(browser, 'main.html');
    await p.event('SavedUser', 'student_li_lei_pw');
    await p.newCommands();
    await p.event('setttroominfo', '{"roomid":"1013","uid":"li_lei"}');
    assert.ok(await p.visible('#view-lesson'));
    assert.equal(await p.text('#lesson-room'), '1013');
    assert.equal(await p.text('#lesson-who'), 'li_lei');
    assert.equal(await p.text('#lesson-role'), '学生');
    assert.deepEqual(await p.newCommands(), ['ShowCamera', 'SetTitleMsg?Pelta网校 · 课堂 1013',
                                             'SetLeftTitleMsg?li_lei', 'getttroominfo']);
    // Later room information in the lesson only updates the details.
    await p.event('setttroominfo', '{"roomid":"1013","uid":"li_lei"}');
    assert.deepEqual(await p.newCommands(), []);
    await p.close();
});

test('the saved login comes back as role, account and password', async () => {
    const p = await openPage(browser, 'main.html');
    const cases = [
        ['_', { role: '', user: '', password: '' }],
        ['teacher_teacher_teacher123', { role: 'teacher', user: 'teacher', password: 'teacher123' }],
        ['student_li_lei_pw', { role: 'student', user: 'li_lei', password: 'pw' }],
        ['audience_bob_', { role: 'audience', user: 'bob', password: '' }],
        ['bob_pw', { role: '', user: 'bob', password: 'pw' }],
        ["teacher_o'neil_p\\a\"ss", { role: 'teacher', user: "o'neil", password: 'p\\a"ss' }]
    ];
    for (const [value, expected] of cases) {
        const got = await p.page.evaluate((v) => window.PeltaMain.parseSavedUser(v), value);
        assert.deepEqual(got, expected, value);
    }
    await p.close();
});

test('signing in stores the login with its role and sends it', async () => {
    const cases = [
        // role, remember, password, stored login
        ['teacher', true, 'teacher123', 'teacher_teacher&teacher123'],
        ['student', false, 'student123', 'student_teacher&'],
        ['audience', true, 'has_underscore', 'audience_teacher&']
    ];
    for (const [role, remember, password, stored] of cases) {
        const p = await openPage(browser, 'main.html');
        await p.newCommands();
        if (!remember) await p.page.locator('#remember').uncheck();
        await p.page.locator('#engine').selectOption('agora');
        await signIn(p, 'teacher', password, role, null);
        assert.deepEqual(await p.newCommands(),
                         ['setserver?agora', 'SetSavedUser?' + stored, 'LogIn?teacher&' + password]);
        assert.ok((await p.text('#signin-status')).includes('正在登录'));
        assert.ok(await p.page.isDisabled('#signin'));
        await p.close();
    }
});

test('sign-in answers: the lobby for OK, plain words for failures, a notice for silence', async () => {
    const cases = [
        ['OK', 'lobby', ''],
        ['AlreadyIn', 'lobby', ''],
        ['ErrorServer', 'signin', '账号或密码不正确'],
        ['iLiveError', 'signin', '登录音视频服务失败']
    ];
    for (const [answer, view, words] of cases) {
        const p = await openPage(browser, 'main.html');
        await signIn(p, 'teacher', 'teacher123', 'teacher', answer);
        assert.ok(await p.visible('#view-' + view), answer);
        if (words) assert.ok((await p.text('#signin-status')).includes(words), answer);
        assert.equal(await p.page.isDisabled('#signin'), false);
        await p.close();
    }
    // Nothing comes back: after the waiting time the page says so and the button works again.
    const p = await openPage(browser, 'main.html', { clock: true });
    await signIn(p, 'teacher', 'teacher123', 'teacher', null);
    await p.page.clock.fastForward(21000);
    assert.ok((await p.text('#signin-status')).includes('服务器没有回应'));
    assert.equal(await p.page.isDisabled('#signin'), false);
    await p.close();
});

test('wrong input is refused before anything is sent', async () => {
    const p = await openPage(browser, 'main.html');
    await p.newCommands();
    await p.page.locator('#user').fill('teacher');
    await p.page.locator('#user').press('Enter');
    assert.ok((await p.text('#signin-status')).includes('请输入账号和密码'));
    await p.page.locator('#user').fill('a&b');
    await p.page.locator('#passwd').fill('x');
    await p.page.locator('#passwd').press('Enter');
    assert.ok((await p.text('#signin-status')).includes('&'));
    assert.deepEqual(await p.newCommands(), []);

    await signIn(p, 'teacher', 'teacher123');
    await p.newCommands();
    for (const room of ['', 'abc', '12a', '1234567890']) {
        await p.page.locator('#create-room').fill(room);
        await p.page.locator('#create-room').press('Enter');
        assert.ok((await p.text('#create-status')).includes('请输入数字课堂号'), room);
    }
    assert.deepEqual(await p.newCommands(), []);
    await p.close();
});

test('a teacher creates a room and gets the lesson view with its room number', async () => {
    const p = await openPage(browser, 'main.html');
    await signIn(p, 'teacher', 'teacher123');
    assert.ok(await p.visible('#create-form'));
    assert.equal(await p.visible('#join-form'), false);
    // The focus waits in the room field.
    assert.equal(await p.page.evaluate(() => document.activeElement.id), 'create-room');
    await p.newCommands();
    await p.page.keyboard.type('1000');
    await p.page.keyboard.press('Enter');
    assert.deepEqual(await p.newCommands(), ['CreateRoom?1000']);
    await p.event('CreateRoom', 'OK1013');
    await p.event('setttroominfo', '{"roomid":"1013","uid":"teacher"}');
    assert.ok(await p.visible('#view-lesson'));
    assert.equal(await p.text('#lesson-room'), '1013');
    assert.equal(await p.text('#info-room'), '1013');
    assert.equal(await p.text('#info-uid'), 'teacher');
    assert.deepEqual(await p.newCommands(), ['ShowCamera', 'SetTitleMsg?Pelta网校 · 课堂 1013',
                                             'SetLeftTitleMsg?teacher', 'getttroominfo']);
    // The teacher records; the role changes are for students.
    assert.ok(await p.visible('#card-record'));
    assert.equal(await p.visible('#card-role'), false);
    assert.equal(await p.page.getAttribute('#mic', 'aria-pressed'), 'true');
    await p.close();
});

test('every lesson control sends its command', async () => {
    const p = await teacherInLesson();
    const cases = [
        ['#mic', ['CloseMic']],
        ['#mic', ['OpenMic']],
        ['#camera', ['HideCamera']],
        ['#camera', ['ShowCamera']],
        ['#float-camera', ['ShowFloatCamera']],
        ['#float-camera', ['HideFloatCamera']],
        ['#hide-local', ['HideLocalVideo']],
        ['#rec-start', ['StartRec?room_1013']],
        ['#topmost', ['MoveTopmost?true']],
        ['#topmost', ['MoveTopmost?false']],
        ['#info-refresh', ['getttroominfo']],
        ['#lesson-device-check', ['CreateWindow?PAGE_TEST']],
        ['#leave', ['ExitRoom']]
    ];
    for (const [selector, expected] of cases) {
        await p.page.locator(selector).click();
        assert.deepEqual(await p.newCommands(), expected, selector);
    }
    await p.page.locator('#title-text').fill("数学 'A' 班");
    await p.page.locator('#title-text').press('Enter');
    await p.page.locator('#left-title-text').fill('王老师 & 助教');
    await p.page.locator('#left-title-text').press('Enter');
    await p.page.locator('#btn-record').uncheck();
    await p.page.locator('#buttons-apply').click();
    await p.page.locator('#btn-exit').uncheck();
    await p.page.locator('#btn-record').check();
    await p.page.locator('#buttons-apply').click();
    assert.deepEqual(await p.newCommands(), ["SetTitleMsg?数学 'A' 班", 'SetLeftTitleMsg?王老师 & 助教',
                                             'SetButtons?110', 'SetButtons?011']);
    // The parameter travels percent-encoded, so "&" and "?" cannot split it.
    const last = (await p.popups()).filter((u) => u.includes('SetLeftTitleMsg')).pop();
    assert.equal(last, 'http://pelta.cmd/SetLeftTitleMsg?' + encodeURIComponent('王老师 & 助教'));
    await p.close();
});

test('cloud recording shows the file name it gets and its failures', async () => {
    const p = await teacherInLesson();
    assert.equal(await p.page.isDisabled('#rec-stop'), true);
    await p.page.locator('#rec-start').click();
    await p.event('StartRec', 'rec_1013_20260101.mp4');
    assert.ok((await p.text('#rec-status')).includes('rec_1013_20260101.mp4'));
    assert.ok(await p.visible('#rec-chip'));
    assert.equal(await p.page.isDisabled('#rec-start'), true);
    await p.page.locator('#rec-stop').click();
    await p.event('StopRec', '');
    assert.ok((await p.text('#rec-status')).includes('停止云端录制没有成功'));
    assert.ok(await p.visible('#rec-chip'));
    await p.event('StopRec', 'success');
    assert.ok((await p.text('#rec-status')).includes('云端录制已停止'));
    assert.equal(await p.visible('#rec-chip'), false);
    await p.event('StartRec', '');
    assert.ok((await p.text('#rec-status')).includes('云端录制没有开始'));
    assert.equal(await p.visible('#rec-chip'), false);
    await p.close();
});

test('students join, change roles, and listeners stay listeners', async () => {
    const p = await openPage(browser, 'main.html');
    await signIn(p, 'student1', 'student123', 'student');
    assert.ok(await p.visible('#join-form'));
    assert.equal(await p.visible('#create-form'), false);
    await p.newCommands();
    await p.page.locator('#join-room').fill('1013');
    await p.page.locator('#join-room').press('Enter');
    assert.deepEqual(await p.newCommands(), ['EnterRoom?1013']);
    await p.event('JoinRoom', 'OK');
    assert.ok(await p.visible('#view-lesson'));
    assert.equal(await p.text('#lesson-room'), '1013');
    // On the Agora route the client answers a student's entry as the room's creation.
    await p.event('CreateRoom', 'OK1013');
    assert.ok(await p.visible('#view-lesson'));
    assert.ok((await p.page.locator('#activity li').first().innerText()).includes('已进入课堂 1013'));
    assert.equal(await p.visible('#card-record'), false);
    await p.newCommands();
    const roles = [['#role-student', 'SetRole?student'], ['#role-novideo', 'SetRole?student_novideo'],
                   ['#role-audience', 'SetRole?audience'], ['#float-users', 'SetFloatUsers']];
    for (const [selector, command] of roles) {
        await p.page.locator(selector).click();
        assert.deepEqual(await p.newCommands(), [command], selector);
    }
    await p.close();

    const listener = await openPage(browser, 'main.html');
    await signIn(listener, 'audience', 'audience123', 'audience');
    await listener.newCommands();
    await listener.page.locator('#join-room').fill('1013');
    await listener.page.locator('#join-room').press('Enter');
    assert.deepEqual(await listener.newCommands(), ['EnterRoom?1013', 'SetFloatUsers']);
    await listener.event('JoinRoom', 'OK');
    assert.equal(await listener.page.getAttribute('#mic', 'aria-pressed'), 'false');
    await listener.close();
});

test('room failures are told in plain words and keep the lobby', async () => {
    const cases = [
        ['teacher', 'CreateRoom', 'AlreadyIn', '#create-status', '已经在课堂里'],
        ['teacher', 'CreateRoom', 'iLiveError', '#create-status', '创建课堂失败'],
        ['student', 'JoinRoom', 'ErrorServer', '#join-status', '请检查课堂号'],
        ['student', 'JoinRoom', 'iLiveError', '#join-status', '音视频连接没有建立'],
        ['student', 'EnterRoom', 'AlreadyIn', '#join-status', '已经在课堂里']
    ];
    for (const [role, name, value, status, words] of cases) {
        const p = await openPage(browser, 'main.html');
        await signIn(p, 'someone', 'pw', role);
        await p.event(name, value);
        assert.ok(await p.visible('#view-lobby'), name + value);
        assert.ok((await p.text(status)).includes(words), name + value);
        assert.ok((await p.text('#toasts')).includes(words), name + value);
        await p.close();
    }
    // Not signed in (any more): back to the sign-in form.
    for (const name of ['CreateRoom', 'JoinRoom']) {
        const p = await openPage(browser, 'main.html');
        await signIn(p, 'someone', 'pw', name === 'CreateRoom' ? 'teacher' : 'student');
        await p.event(name, 'NotLogin');
        assert.ok(await p.visible('#view-signin'), name);
        assert.ok((await p.text('#signin-status')).includes('请先登录'), name);
        await p.close();
    }
});

test('leaving the room, by the page or by the title strip, returns to the lobby', async () => {
    const cases = [
        [['QuitRoom', 'OK'], ''],
        [['QuitRoom', 'Failed'], '离开课堂时出了问题'],
        [['UserBtn', 'exitroom'], '']
    ];
    for (const [[name, value], notice] of cases) {
        const p = await teacherInLesson();
        await p.event(name, value);
        assert.ok(await p.visible('#view-lobby'), name);
        assert.deepEqual(await p.newCommands(), ['HideCamera', 'SetTitleMsg?Pelta网校', 'SetLeftTitleMsg?'],
                         name);
        if (notice) assert.ok((await p.text('#toasts')).includes(notice));
        await p.close();
    }
    const p = await teacherInLesson();
    await p.page.locator('#leave').click();
    await p.event('ExitRoom', 'ErrorServer');
    assert.ok(await p.visible('#view-lesson'));
    assert.ok((await p.text('#media-status')).includes('服务器没有回应'));
    await p.close();
});

test('signing out returns to the sign-in form, also when the server is silent', async () => {
    const cases = [['LogOut', 'OK', '已退出登录'], ['Logout', 'ErrorServer', '已在本机退出登录'],
                   ['LogOut', 'NotIn', '当前没有登录']];
    for (const [name, value, words] of cases) {
        const p = await teacherInLesson();
        await p.page.locator('#lesson-signout').click();
        assert.deepEqual(await p.newCommands(), ['LogOut']);
        await p.event('QuitRoom', 'OK');
        await p.event(name, value);
        assert.ok(await p.visible('#view-signin'), name + value);
        assert.ok((await p.text('#signin-status')).includes(words), name + value);
        await p.close();
    }
    const p = await teacherInLesson();
    await p.page.locator('#lesson-signout').click();
    await p.event('LogOut', 'iLiveError');
    assert.ok(await p.visible('#view-lesson'));
    assert.ok((await p.text('#activity')).includes('退出登录没有成功'));
    await p.close();
});

test('a network drop shows a banner until the client is back in the room', async () => {
    const p = await teacherInLesson();
    await p.event('opencamera', 'succ');
    await p.event('network', 'disconnect');
    assert.ok(await p.visible('#network-banner'));
    assert.ok((await p.text('#network-banner')).includes('网络恢复后会自动回到课堂'));
    assert.equal(await p.page.getAttribute('#mic', 'aria-pressed'), 'false');
    assert.ok((await p.text('#media-status')).includes('摄像头和麦克风已关闭'));
    // The client re-enters the room on its own and reopens the devices: the page stays in the
    // lesson, no new layout.
    await p.event('CreateRoom', 'OK1013');
    assert.equal(await p.visible('#network-banner'), false);
    assert.equal(await p.page.getAttribute('#mic', 'aria-pressed'), 'true');
    assert.ok(await p.visible('#view-lesson'));
    assert.deepEqual(await p.newCommands(), []);
    assert.ok((await p.text('#toasts')).includes('网络已恢复'));
    await p.close();
});

test('every event the client sends is shown in plain words', async () => {
    const p = await teacherInLesson();
    const cases = [
        ['opencamera', 'succ', '摄像头已打开'],
        ['opencamera', 'failed', '摄像头打不开'],
        ['getPlayerList', 'Failed', '扬声器打不开'],
        ['network', 'disconnect', '网络连接已断开'],
        ['ExitRoom', 'ErrorServer', '离开课堂失败'],
        ['LogIn', 'ErrorServer', '登录失败'],
        ['LogIn', 'iLiveError', '登录音视频服务失败'],
        ['LogOut', 'iLiveError', '退出登录没有成功'],
        ['CreateRoom', 'iLiveError', '创建课堂失败'],
        ['CreateRoom', 'AlreadyIn', '已经在课堂里'],
        ['JoinRoom', 'ErrorServer', '进入课堂失败'],
        ['EnterRoom', 'AlreadyIn', '已经在课堂里'],
        ['StartRec', 'x.mp4', 'x.mp4'],
        ['SetSavedUser', 'ok', '登录信息已保存'],
        ['SomethingNew', 'v', 'SomethingNew：v']
    ];
    for (const [name, value, words] of cases) {
        await p.event(name, value);
        const newest = await p.page.locator('#activity li').first().innerText();
        assert.ok(newest.includes(words), `${name} ${value}: ${newest}`);
    }
    // The camera's state also shows beside the controls.
    await p.event('opencamera', 'failed');
    assert.ok((await p.text('#media-status')).includes('3 秒后自动重试'));
    await p.close();
});

test('documents open as download popups; other addresses are refused', async () => {
    const p = await teacherInLesson();
    await p.page.locator('#docs button').first().click();
    const cases = [
        ['http://127.0.0.1:18080/docs/Lesson2.PPTX', true],
        ['https://example.test/a/notes.docx', true],
        ['http://127.0.0.1:18080/docs/a.pdf', false],
        ['http://127.0.0.1:18080/docs/a.zip?x=1', false],
        ['file:///etc/a.zip', false],
        ['http://127.0.0.1:18080/docs/setup.exe', false]
    ];
    for (const [url, accepted] of cases) {
        await p.page.locator('#doc-url').fill(url);
        await p.page.locator('#doc-url').press('Enter');
        const status = await p.text('#doc-status');
        assert.equal(status.includes('已开始下载'), accepted, url);
    }
    const documents = (await p.popups()).filter((u) => !u.startsWith('http://pelta.cmd/'));
    assert.deepEqual(documents, ['http://127.0.0.1:18080/docs/lesson1.zip',
                                 'http://127.0.0.1:18080/docs/Lesson2.PPTX',
                                 'https://example.test/a/notes.docx']);
    await p.close();
});

test('the lesson clock counts from the room entry', async () => {
    const p = await openPage(browser, 'main.html', { clock: true });
    await signIn(p, 'teacher', 'teacher123');
    await p.event('CreateRoom', 'OK1013');
    await p.page.clock.fastForward(65000);
    assert.equal(await p.text('#lesson-clock'), '01:05');
    const cases = [[0, '00:00'], [59999, '00:59'], [3600000, '1:00:00'], [3725000, '1:02:05']];
    for (const [ms, text] of cases) {
        assert.equal(await p.page.evaluate((v) => window.PeltaMain.formatDuration(v), ms), text);
    }
    await p.close();
});

test('the main page loads nothing from outside its folder and fits the window sizes', async () => {
    for (const [label, size] of Object.entries(SIZES).filter(([k]) => k.startsWith('main'))) {
        const p = await openPage(browser, 'main.html', { size });
        await p.event('GetClientVersion', 'v1.0.0.1');
        await p.shot('main-signin-' + label);
        const overflow = await p.page.evaluate(() =>
            document.scrollingElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, label + ' scrolls sideways by ' + overflow);
        assert.deepEqual(p.outside, [], label);
        await p.close();
    }
    for (const [label, size] of Object.entries(SIZES).filter(([k]) => k.startsWith('lesson'))) {
        const p = await openPage(browser, 'main.html', { size });
        await signIn(p, 'teacher', 'teacher123');
        await p.shot('main-lobby-' + label);
        await p.event('CreateRoom', 'OK1013');
        await p.event('setttroominfo', '{"roomid":"1013","uid":"teacher"}');
        await p.event('opencamera', 'succ');
        await p.event('StartRec', 'rec_20260101_090000.mp4');
        await p.shot('main-lesson-' + label);
        const overflow = await p.page.evaluate(() =>
            document.scrollingElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, label + ' scrolls sideways by ' + overflow);
        assert.deepEqual(p.outside, [], label);
        await p.close();
    }
});

test('every control of every view is reached with the Tab key', async () => {
    const p = await openPage(browser, 'main.html');
    // Walks the focus once around the page and answers the controls it did not reach.
    async function unreached(root) {
        const wanted = await p.page.$$eval(`${root} button, ${root} input, ${root} select`, (all) =>
            all.filter((el) => el.offsetParent !== null && !el.disabled &&
                               !(el.type === 'radio' && !el.checked))
               .map((el) => el.id || el.name || el.textContent));
        const seen = new Set();
        for (let i = 0; i < 80; i++) {
            await p.page.keyboard.press('Tab');
            seen.add(await p.page.evaluate(() => {
                const el = document.activeElement;
                return el.id || el.name || el.textContent;
            }));
        }
        return wanted.filter((w) => !seen.has(w));
    }
    assert.deepEqual(await unreached('#view-signin'), []);
    await signIn(p, 'teacher', 'teacher123');
    assert.deepEqual(await unreached('#view-lobby'), []);
    await p.event('CreateRoom', 'OK1013');
    assert.deepEqual(await unreached('#view-lesson'), []);
    // The focus is drawn: a visible outline on a focused button.
    await p.page.locator('#mic').focus();
    await p.page.keyboard.press('Tab');
    const outline = await p.page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    assert.notEqual(outline, 'none');
    await p.close();
});

// Every page of ours forbids frames and scripts from elsewhere: a frame or a remote script put
// into it is refused by its policy before anything is asked for, while its own scripts run.
test('no page of ours takes frames or remote scripts', async () => {
    for (const name of ['main.html', 'devicedetection.html', 'setting.html', 'error.html']) {
        const p = await openPage(browser, name);
        const refused = await p.page.evaluate(() => new Promise((resolve) => {
            const seen = [];
            document.addEventListener('securitypolicyviolation', (e) => {
                seen.push(e.violatedDirective + ' ' + e.blockedURI);
            });
            const remote = document.createElement('iframe');
            remote.src = 'http://127.0.0.1:9/frame.html';
            document.body.appendChild(remote);
            const local = document.createElement('iframe');
            local.src = 'error.html';
            document.body.appendChild(local);
            const script = document.createElement('script');
            script.src = 'http://127.0.0.1:9/remote.js';
            document.body.appendChild(script);
            setTimeout(() => resolve(seen.sort()), 500);
        }));
        assert.deepEqual(refused.map((r) => r.split(' ')[0]),
                         ['frame-src', 'frame-src', 'script-src-elem'], name);
        assert.ok(refused.some((r) => r.startsWith('frame-src http://127.0.0.1:9')), name);
        assert.ok(refused.some((r) => r.startsWith('script-src-elem http://127.0.0.1:9')), name);
        assert.deepEqual(p.outside, [], name);
        // The page's own script ran: it defined the function the client calls.
        assert.equal(await p.page.evaluate(() => typeof window.ClientMessage), 'function', name);
        await p.close();
    }
});
