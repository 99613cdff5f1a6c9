// The main page: sign in, create or join a room, and the lesson with its controls.
//
// Reading guide: `state` holds what the page knows; the show*/render* functions draw it; the
// on* functions are what buttons do (each sends commands through sendCommand of pelta.js);
// the handle* functions react to the client's events (wired in wireEvents); describeEvent
// turns every event into plain words for the activity list and the notices.
(function () {
    'use strict';

    var byId = Pelta.byId;
    var setText = Pelta.setText;
    var setShown = Pelta.setShown;

    // How long the page waits for the client's answer to a sign-in, a room request or a
    // recording request before it tells the user that nothing came back.
    var ANSWER_TIMEOUT_MS = 20000;

    // Documents of the demo lesson on the local dev server; a click downloads them.
    var LESSON_DOCUMENTS = [
        { name: '第一课 课件包（lesson1.zip）', url: 'http://127.0.0.1:18080/docs/lesson1.zip' }
    ];
    // Addresses ending like this open the client's download dialog.
    var DOCUMENT_ENDINGS = ['.zip', '.ppt', '.pptx', '.doc', '.docx', '.7z'];

    var ROLE_NAMES = { teacher: '老师', student: '学生', audience: '旁听' };
    var ENGINE_NAMES = { tencent: '腾讯线路', agora: '声网线路' };

    var state = {
        view: 'signin',
        user: '',
        role: 'teacher',
        engine: 'tencent',
        pendingRoom: '',
        savedUser: '_',
        room: '',
        micOn: false,
        videoColumn: false,
        floatCamera: false,
        topmost: false,
        recording: false,
        lessonStart: 0,
        clock: null,
        timers: {}
    };

    // ---- words for every event ------------------------------------------------------------

    var EVENT_TEXTS = {
        'LogIn OK': ['登录成功', 'ok'],
        'LogIn AlreadyIn': ['已经登录', 'ok'],
        'LogIn ErrorServer': ['登录失败：账号或密码不正确，或者服务器暂时连不上', 'bad'],
        'LogIn iLiveError': ['登录音视频服务失败，请稍后再试', 'bad'],
        'LogOut OK': ['已退出登录', 'ok'],
        'LogOut NotIn': ['当前没有登录', 'info'],
        'LogOut iLiveError': ['退出登录没有成功，请再试一次', 'bad'],
        'Logout ErrorServer': ['服务器没有回应，已在本机退出登录', 'bad'],
        'CreateRoom NotLogin': ['请先登录再创建课堂', 'bad'],
        'CreateRoom AlreadyIn': ['您已经在课堂里了，请先离开当前课堂', 'bad'],
        'CreateRoom iLiveError': ['创建课堂失败，请换一个课程编号或稍后再试', 'bad'],
        'JoinRoom OK': ['已进入课堂', 'ok'],
        'JoinRoom NotLogin': ['请先登录再进入课堂', 'bad'],
        'JoinRoom ErrorServer': ['进入课堂失败：服务器没有同意，请检查课堂号', 'bad'],
        'JoinRoom iLiveError': ['进入课堂失败：音视频连接没有建立，请稍后再试', 'bad'],
        'EnterRoom AlreadyIn': ['您已经在课堂里了，请先离开当前课堂', 'bad'],
        'ExitRoom ErrorServer': ['离开课堂失败：服务器没有回应，请稍后再试', 'bad'],
        'QuitRoom OK': ['已离开课堂', 'ok'],
        'QuitRoom Failed': ['离开课堂时出了问题，已退出课堂', 'bad'],
        'opencamera succ': ['摄像头已打开', 'ok'],
        'opencamera failed': ['摄像头打不开，3 秒后自动重试；请检查摄像头是否被其他程序占用', 'bad'],
        'getPlayerList Failed': ['扬声器打不开，请在“设置”里换一个扬声器', 'bad'],
        'StartRec ': ['云端录制没有开始，请稍后再试', 'bad'],
        'StopRec success': ['云端录制已停止', 'ok'],
        'StopRec ': ['停止云端录制没有成功，请再试一次', 'bad'],
        'network disconnect': ['网络连接已断开', 'bad'],
        'UserBtn exitroom': ['已从标题栏离开课堂', 'info'],
        'SetSavedUser ok': ['登录信息已保存', 'info'],
        'QuitApp ok': ['客户端已收到退出请求', 'info']
    };

    // Plain words for an event: {text, kind} with kind 'ok', 'bad' or 'info'.
    function describeEvent(name, value) {
        var known = EVENT_TEXTS[name + ' ' + value];
        if (known) return { text: known[0], kind: known[1] };
        if (name === 'CreateRoom' && /^OK\d+$/.test(value)) {
            // On the Agora route every entry, a student's too, is answered this way.
            return { text: (state.role === 'teacher' ? '课堂 ' + value.slice(2) + ' 已创建'
                                                     : '已进入课堂 ' + value.slice(2)), kind: 'ok' };
        }
        if (name === 'StartRec') return { text: '云端录制已开始，文件：' + value, kind: 'ok' };
        if (name === 'setttroominfo') return { text: '课堂信息已更新', kind: 'info' };
        if (name === 'GetClientVersion' || name === 'SDKVersion' || name === 'SavedUser' ||
            name === 'IsFirstRun') {
            return null;
        }
        return { text: '客户端消息 ' + name + '：' + value, kind: 'info' };
    }

    // ---- small drawing helpers ------------------------------------------------------------

    // One line of feedback: kind 'ok', 'bad', 'busy' or '' (plain).
    function setStatus(id, text, kind) {
        var el = byId(id);
        if (!el) return;
        el.textContent = text;
        el.className = 'status' + (kind ? ' ' + kind : '');
    }

    // A short notice at the bottom of the page that goes away by itself.
    function toast(text, kind) {
        var box = byId('toasts');
        var note = document.createElement('div');
        note.className = 'toast' + (kind && kind !== 'info' ? ' ' + kind : '');
        note.textContent = text;
        box.appendChild(note);
        setTimeout(function () { note.remove(); }, kind === 'bad' ? 7000 : 4000);
    }

    // Adds a line to the lesson's activity list (newest first).
    function addActivity(text, kind) {
        var list = byId('activity');
        var item = document.createElement('li');
        if (kind === 'ok' || kind === 'bad') item.className = kind;
        var time = document.createElement('time');
        time.textContent = new Date().toTimeString().slice(0, 8);
        var words = document.createElement('span');
        words.textContent = text;
        item.appendChild(time);
        item.appendChild(words);
        list.insertBefore(item, list.firstChild);
        while (list.children.length > 200) list.removeChild(list.lastChild);
    }

    function setPressed(id, on) {
        byId(id).setAttribute('aria-pressed', on ? 'true' : 'false');
    }

    // Switches between 'signin', 'lobby' and 'lesson' and puts the focus where work starts.
    function showView(view) {
        state.view = view;
        ['signin', 'lobby', 'lesson'].forEach(function (v) { setShown('view-' + v, v === view); });
        var focus = { signin: 'user', lobby: state.role === 'teacher' ? 'create-room' : 'join-room',
                      lesson: 'mic' }[view];
        if (focus && byId(focus)) byId(focus).focus();
    }

    function renderLobby() {
        setText('lobby-who', state.user);
        setText('lobby-name', state.user);
        setText('lobby-hint', state.role === 'teacher' ? '创建一个课堂，开始上课吧。' :
                              '输入老师告诉你的课堂号，进入课堂。');
        setText('lobby-role', ROLE_NAMES[state.role] || state.role);
        byId('lobby-engine').value = state.engine;
        setShown('create-form', state.role === 'teacher');
        setShown('join-form', state.role !== 'teacher');
    }

    function renderLesson() {
        setText('lesson-room', state.room);
        setText('lesson-role', ROLE_NAMES[state.role] || state.role);
        setText('lesson-engine', ENGINE_NAMES[state.engine] || state.engine);
        setText('lesson-who', state.user);
        setShown('card-record', state.role === 'teacher');
        setShown('card-role', state.role !== 'teacher');
        setPressed('mic', state.micOn);
        setPressed('camera', state.videoColumn);
        setPressed('float-camera', state.floatCamera);
        setPressed('topmost', state.topmost);
        renderRecording();
    }

    function renderRecording() {
        setShown('rec-chip', state.recording);
        byId('rec-start').disabled = state.recording;
        byId('rec-stop').disabled = !state.recording;
    }

    // The lesson's running time, mm:ss (h:mm:ss after an hour).
    function formatDuration(ms) {
        var seconds = Math.max(0, Math.floor(ms / 1000));
        var two = function (n) { return (n < 10 ? '0' : '') + n; };
        var h = Math.floor(seconds / 3600);
        var m = Math.floor(seconds / 60) % 60;
        var text = two(m) + ':' + two(seconds % 60);
        return h > 0 ? h + ':' + text : text;
    }

    function tickClock() {
        setText('lesson-clock', formatDuration(Date.now() - state.lessonStart));
    }

    function renderDocuments() {
        var list = byId('docs');
        list.textContent = '';
        LESSON_DOCUMENTS.forEach(function (doc) {
            var item = document.createElement('li');
            var button = document.createElement('button');
            button.type = 'button';
            button.className = 'secondary';
            button.textContent = doc.name;
            button.addEventListener('click', function () { openDocument(doc.url); });
            item.appendChild(button);
            list.appendChild(item);
        });
    }

    // ---- waiting for answers --------------------------------------------------------------

    // Starts waiting for the answer to a request; `onSilence` runs when none came in time.
    function expectAnswer(key, onSilence) {
        clearTimeout(state.timers[key]);
        state.timers[key] = setTimeout(function () {
            delete state.timers[key];
            onSilence();
        }, ANSWER_TIMEOUT_MS);
    }

    function answered(key) {
        clearTimeout(state.timers[key]);
        delete state.timers[key];
    }

    // ---- the saved login ------------------------------------------------------------------

    // The client answers the saved login as "<role>_<account>" + "_" + "<password>" (or "_"
    // when nothing is saved). Answers {role, user, password}.
    function parseSavedUser(value) {
        var saved = { role: '', user: '', password: '' };
        var last = value.lastIndexOf('_');
        if (last < 0) return saved;
        var user = value.slice(0, last);
        saved.password = value.slice(last + 1);
        var first = user.indexOf('_');
        if (first > 0 && ROLE_NAMES[user.slice(0, first)]) {
            saved.role = user.slice(0, first);
            user = user.slice(first + 1);
        }
        saved.user = user;
        return saved;
    }

    function chosenRole() {
        var checked = document.querySelector('input[name="role"]:checked');
        return checked ? checked.value : 'teacher';
    }

    function chooseRole(role) {
        var input = document.querySelector('input[name="role"][value="' + role + '"]');
        if (input) input.checked = true;
    }

    // ---- what the controls do -------------------------------------------------------------

    function onSignIn(event) {
        event.preventDefault();
        var user = byId('user').value.trim();
        var password = byId('passwd').value;
        if (!user || !password) {
            setStatus('signin-status', '请输入账号和密码', 'bad');
            byId(user ? 'passwd' : 'user').focus();
            return;
        }
        if (user.indexOf('&') >= 0) {
            setStatus('signin-status', '账号里不能有“&”', 'bad');
            byId('user').focus();
            return;
        }
        state.user = user;
        state.role = chosenRole();
        state.engine = byId('engine').value;
        sendCommand('setserver', state.engine);
        // The saved login carries the role; the client reads it back when it signs in. A
        // password holding "_" could not be told apart from the account when it comes back,
        // so it is not remembered.
        var remembered = byId('remember').checked && password.indexOf('_') < 0 ? password : '';
        sendCommand('SetSavedUser', state.role + '_' + user + '&' + remembered);
        sendCommand('LogIn', user + '&' + password);
        byId('signin').disabled = true;
        setStatus('signin-status', '正在登录…', 'busy');
        expectAnswer('LogIn', function () {
            byId('signin').disabled = false;
            setStatus('signin-status', '服务器没有回应，请检查网络后再试', 'bad');
        });
    }

    function onSignOut() {
        sendCommand('LogOut');
        toast('正在退出登录…', 'info');
        expectAnswer('LogOut', function () {
            toast('退出登录没有收到回应，请再试一次', 'bad');
        });
    }

    // A room number is 1 to 9 digits.
    function readRoomNumber(id, statusId) {
        var text = byId(id).value.trim();
        if (!/^\d{1,9}$/.test(text)) {
            setStatus(statusId, '请输入数字课堂号（最多 9 位）', 'bad');
            byId(id).focus();
            return null;
        }
        return text;
    }

    function onCreateRoom(event) {
        event.preventDefault();
        var number = readRoomNumber('create-room', 'create-status');
        if (number === null) return;
        sendCommand('CreateRoom', number);
        setStatus('create-status', '正在创建课堂…', 'busy');
        expectAnswer('CreateRoom', function () {
            setStatus('create-status', '没有收到客户端的回应，请再试一次', 'bad');
        });
    }

    function onJoinRoom(event) {
        event.preventDefault();
        var number = readRoomNumber('join-room', 'join-status');
        if (number === null) return;
        state.pendingRoom = number;
        sendCommand('EnterRoom', number);
        // A listener stays a listener when the join completes: the request goes out before
        // the answer arrives.
        if (state.role === 'audience') sendCommand('SetFloatUsers');
        setStatus('join-status', '正在进入课堂…', 'busy');
        expectAnswer('JoinRoom', function () {
            setStatus('join-status', '没有收到客户端的回应，请再试一次', 'bad');
        });
    }

    function onEngineChange() {
        state.engine = byId('lobby-engine').value;
        sendCommand('setserver', state.engine);
        toast('已切换到' + ENGINE_NAMES[state.engine], 'info');
    }

    function onLeave() {
        sendCommand('ExitRoom');
        setStatus('media-status', '正在离开课堂…', 'busy');
    }

    function onMic() {
        state.micOn = !state.micOn;
        sendCommand(state.micOn ? 'OpenMic' : 'CloseMic');
        setPressed('mic', state.micOn);
        addActivity(state.micOn ? '麦克风已打开' : '麦克风已关闭', 'info');
    }

    function onVideoColumn() {
        state.videoColumn = !state.videoColumn;
        sendCommand(state.videoColumn ? 'ShowCamera' : 'HideCamera');
        setPressed('camera', state.videoColumn);
    }

    function onFloatCamera() {
        state.floatCamera = !state.floatCamera;
        sendCommand(state.floatCamera ? 'ShowFloatCamera' : 'HideFloatCamera');
        setPressed('float-camera', state.floatCamera);
    }

    function onHideLocalVideo() {
        sendCommand('HideLocalVideo');
        addActivity('本地画面已隐藏', 'info');
    }

    function onStartRecording() {
        sendCommand('StartRec', 'room_' + state.room);
        setStatus('rec-status', '正在开始录制…', 'busy');
        expectAnswer('StartRec', function () {
            setStatus('rec-status', '录制没有收到回应，请再试一次', 'bad');
        });
    }

    function onStopRecording() {
        sendCommand('StopRec');
        setStatus('rec-status', '正在停止录制…', 'busy');
        expectAnswer('StopRec', function () {
            setStatus('rec-status', '停止录制没有收到回应，请再试一次', 'bad');
        });
    }

    function onRole(role, words) {
        if (role === 'float') {
            sendCommand('SetFloatUsers');
        } else {
            sendCommand('SetRole', role);
        }
        setStatus('role-status', '已请求：' + words, 'ok');
        addActivity('角色切换：' + words, 'info');
    }

    function isDocumentUrl(url) {
        var lower = url.toLowerCase();
        if (!/^https?:\/\//.test(lower)) return false;
        return DOCUMENT_ENDINGS.some(function (end) {
            return lower.slice(-end.length) === end;
        });
    }

    // A document popup: the client downloads it with its download dialog.
    function openDocument(url) {
        if (!isDocumentUrl(url)) {
            setStatus('doc-status', '只能下载以 .ppt .pptx .doc .docx .zip .7z 结尾的 http 地址', 'bad');
            return;
        }
        window.open(url);
        setStatus('doc-status', '已开始下载：' + url.slice(url.lastIndexOf('/') + 1), 'ok');
    }

    function onDocumentForm(event) {
        event.preventDefault();
        openDocument(byId('doc-url').value.trim());
    }

    function onTitle(event) {
        event.preventDefault();
        sendCommand('SetTitleMsg', byId('title-text').value);
    }

    function onLeftTitle(event) {
        event.preventDefault();
        sendCommand('SetLeftTitleMsg', byId('left-title-text').value);
    }

    // The title-strip buttons as binary digits: leave, settings, recording.
    function onButtons() {
        var bits = (byId('btn-exit').checked ? '1' : '0') + (byId('btn-setting').checked ? '1' : '0') +
                   (byId('btn-record').checked ? '1' : '0');
        sendCommand('SetButtons', bits);
    }

    function onTopmost() {
        state.topmost = !state.topmost;
        sendCommand('MoveTopmost', state.topmost ? 'true' : 'false');
        setPressed('topmost', state.topmost);
    }

    function onDeviceCheck() {
        sendCommand('CreateWindow', 'PAGE_TEST');
    }

    function closeFirstRun() {
        setShown('first-run', false);
        byId('user').focus();
    }

    // ---- entering and leaving the lesson ---------------------------------------------------

    function enterLesson(room) {
        state.room = room;
        state.micOn = state.role !== 'audience';
        state.videoColumn = true;
        state.floatCamera = false;
        state.recording = false;
        state.lessonStart = Date.now();
        clearInterval(state.clock);
        state.clock = setInterval(tickClock, 1000);
        tickClock();
        setStatus('rec-status', '未在录制', '');
        setStatus('media-status', '', '');
        setText('info-room', room);
        renderLesson();
        showView('lesson');
        sendCommand('ShowCamera');
        sendCommand('SetTitleMsg', 'Pelta网校 · 课堂 ' + room);
        sendCommand('SetLeftTitleMsg', state.user);
        sendCommand('getttroominfo');
    }

    function leaveLesson() {
        if (state.view !== 'lesson') return;
        state.room = '';
        state.micOn = false;
        state.videoColumn = false;
        state.recording = false;
        clearInterval(state.clock);
        sendCommand('HideCamera');
        sendCommand('SetTitleMsg', 'Pelta网校');
        sendCommand('SetLeftTitleMsg', '');
        setStatus('create-status', '', '');
        setStatus('join-status', '', '');
        renderLobby();
        showView('lobby');
    }

    function backToSignIn(text, kind) {
        ['LogIn', 'CreateRoom', 'JoinRoom', 'StartRec', 'StopRec'].forEach(answered);
        if (state.view === 'lesson') leaveLesson();
        byId('signin').disabled = false;
        setStatus('signin-status', text, kind);
        showView('signin');
    }

    // ---- the client's events --------------------------------------------------------------

    function handleLogIn(value) {
        answered('LogIn');
        byId('signin').disabled = false;
        if (value === 'OK' || value === 'AlreadyIn') {
            setStatus('signin-status', '', '');
            hideNetworkBanner();
            renderLobby();
            showView('lobby');
            return;
        }
        setStatus('signin-status', describeEvent('LogIn', value).text, 'bad');
    }

    function handleLogOut(value, name) {
        answered('LogOut');
        if (value === 'OK' || value === 'NotIn' || (name === 'Logout' && value === 'ErrorServer')) {
            var words = describeEvent(name, value);
            backToSignIn(words.text, words.kind === 'bad' ? 'bad' : 'ok');
        }
    }

    function handleCreateRoom(value) {
        if (/^OK\d+$/.test(value)) {
            answered('CreateRoom');
            hideNetworkBanner();
            if (state.view === 'lesson' && state.room === value.slice(2)) {
                backInRoom();  // the client entered the room again after a network drop
                return;
            }
            setStatus('create-status', '', '');
            enterLesson(value.slice(2));
            return;
        }
        if (value === 'NotLogin') {
            backToSignIn(describeEvent('CreateRoom', value).text, 'bad');
            return;
        }
        if (value === 'AlreadyIn' || value === 'iLiveError') {
            answered('CreateRoom');
            setStatus('create-status', describeEvent('CreateRoom', value).text, 'bad');
        }
    }

    function handleJoinRoom(value, name) {
        if (name === 'JoinRoom' && value === 'OK') {
            answered('JoinRoom');
            hideNetworkBanner();
            if (state.view === 'lesson') {
                backInRoom();  // the client entered the room again after a network drop
                return;
            }
            setStatus('join-status', '', '');
            enterLesson(state.pendingRoom);
            return;
        }
        if (value === 'NotLogin') {
            backToSignIn(describeEvent(name, value).text, 'bad');
            return;
        }
        answered('JoinRoom');
        setStatus('join-status', describeEvent(name, value).text, 'bad');
    }

    function handleQuitRoom(value) {
        setStatus('media-status', '', '');
        leaveLesson();
        if (value !== 'OK') toast(describeEvent('QuitRoom', value).text, 'bad');
    }

    function handleExitRoom(value) {
        setStatus('media-status', describeEvent('ExitRoom', value).text, 'bad');
    }

    function handleUserButton(value) {
        if (value === 'exitroom') leaveLesson();
    }

    function handleRoomInfo(value) {
        var info;
        try {
            info = JSON.parse(value);
        } catch (e) {
            setText('info-uid', value);
            return;
        }
        if (info.roomid !== undefined) setText('info-room', String(info.roomid));
        if (info.uid !== undefined) setText('info-uid', String(info.uid));
        // The page was loaded again while the client is in a room (after a load error, say):
        // back to that lesson instead of the sign-in form.
        if (state.view === 'signin' && info.roomid && info.uid) resumeLesson(info);
    }

    function resumeLesson(info) {
        var saved = parseSavedUser(state.savedUser);
        state.user = String(info.uid);
        state.role = saved.user === state.user && saved.role ? saved.role : chosenRole();
        setStatus('signin-status', '', '');
        enterLesson(String(info.roomid));
        addActivity('页面已重新打开，回到课堂 ' + info.roomid, 'info');
    }

    function handleCamera(value) {
        var words = describeEvent('opencamera', value);
        setStatus('media-status', words.text, words.kind);
    }

    function handleSpeaker(value) {
        setStatus('media-status', describeEvent('getPlayerList', value).text, 'bad');
    }

    function handleStartRec(value) {
        answered('StartRec');
        state.recording = value !== '';
        renderRecording();
        setStatus('rec-status', value ? '正在录制，文件：' + value : describeEvent('StartRec', '').text,
                  value ? 'ok' : 'bad');
    }

    function handleStopRec(value) {
        answered('StopRec');
        if (value === 'success') state.recording = false;
        renderRecording();
        setStatus('rec-status', describeEvent('StopRec', value).text, value === 'success' ? 'ok' : 'bad');
    }

    // The client reopens microphone and camera when it enters the room again.
    function backInRoom() {
        state.micOn = state.role !== 'audience';
        setPressed('mic', state.micOn);
    }

    function handleNetwork(value) {
        if (value !== 'disconnect') return;
        state.micOn = false;
        if (state.view === 'lesson') {
            setPressed('mic', false);
            setStatus('media-status', '网络断开：摄像头和麦克风已关闭', 'bad');
        }
        var banner = byId('network-banner');
        banner.className = 'banner';
        banner.textContent = state.view === 'lesson'
            ? '网络连接已断开：摄像头和麦克风已关闭，网络恢复后会自动回到课堂。'
            : '网络连接已断开，请检查网络。';
        setShown(banner, true);
    }

    function hideNetworkBanner() {
        var banner = byId('network-banner');
        if (!banner.hidden) {
            setShown(banner, false);
            toast('网络已恢复', 'ok');
        }
    }

    function handleSavedUser(value) {
        state.savedUser = value;
        var saved = parseSavedUser(value);
        if (!saved.user) return;
        if (!byId('user').value) byId('user').value = saved.user;
        if (!byId('passwd').value) byId('passwd').value = saved.password;
        if (saved.role) chooseRole(saved.role);
        byId(saved.password ? 'signin' : 'passwd').focus();
    }

    function handleFirstRun(value) {
        if (value !== 'true') return;
        setShown('first-run', true);
        byId('first-run-check').focus();
    }

    // Every event: plain words in the activity list, and errors also as a notice.
    function reportEvent(value, name) {
        var words = describeEvent(name, value);
        if (!words) return;
        addActivity(words.text, words.kind);
        if (words.kind === 'bad' && state.view !== 'lesson') toast(words.text, 'bad');
    }

    // ---- wiring ---------------------------------------------------------------------------

    function wireControls() {
        byId('signin-form').addEventListener('submit', onSignIn);
        byId('lobby-signout').addEventListener('click', onSignOut);
        byId('lesson-signout').addEventListener('click', onSignOut);
        byId('create-form').addEventListener('submit', onCreateRoom);
        byId('join-form').addEventListener('submit', onJoinRoom);
        byId('lobby-engine').addEventListener('change', onEngineChange);
        byId('lobby-device-check').addEventListener('click', onDeviceCheck);
        byId('lesson-device-check').addEventListener('click', onDeviceCheck);
        byId('leave').addEventListener('click', onLeave);
        byId('mic').addEventListener('click', onMic);
        byId('camera').addEventListener('click', onVideoColumn);
        byId('float-camera').addEventListener('click', onFloatCamera);
        byId('hide-local').addEventListener('click', onHideLocalVideo);
        byId('rec-start').addEventListener('click', onStartRecording);
        byId('rec-stop').addEventListener('click', onStopRecording);
        byId('role-student').addEventListener('click', function () { onRole('student', '上台互动'); });
        byId('role-novideo').addEventListener('click', function () {
            onRole('student_novideo', '上台（不开视频）');
        });
        byId('role-audience').addEventListener('click', function () { onRole('audience', '下台旁听'); });
        byId('float-users').addEventListener('click', function () { onRole('float', '旁听模式'); });
        byId('doc-form').addEventListener('submit', onDocumentForm);
        byId('title-form').addEventListener('submit', onTitle);
        byId('left-title-form').addEventListener('submit', onLeftTitle);
        byId('buttons-apply').addEventListener('click', onButtons);
        byId('topmost').addEventListener('click', onTopmost);
        byId('info-refresh').addEventListener('click', function () { sendCommand('getttroominfo'); });
        byId('first-run-check').addEventListener('click', function () {
            sendCommand('CreateWindow', 'PAGE_DEVICE');
            closeFirstRun();
        });
        byId('first-run-later').addEventListener('click', closeFirstRun);
        document.addEventListener('keydown', function (event) {
            if (event.key === 'Escape' && !byId('first-run').hidden) closeFirstRun();
        });
    }

    function wireEvents() {
        onClientMessage('GetClientVersion', function (v) { setText('client-version', v); });
        onClientMessage('SDKVersion', function (v) { setText('sdk-version', v || '—'); });
        onClientMessage('SavedUser', handleSavedUser);
        onClientMessage('IsFirstRun', handleFirstRun);
        onClientMessage('LogIn', handleLogIn);
        onClientMessage('LogOut', handleLogOut);
        onClientMessage('Logout', handleLogOut);
        onClientMessage('CreateRoom', handleCreateRoom);
        onClientMessage('JoinRoom', handleJoinRoom);
        onClientMessage('EnterRoom', handleJoinRoom);
        onClientMessage('QuitRoom', handleQuitRoom);
        onClientMessage('ExitRoom', handleExitRoom);
        onClientMessage('UserBtn', handleUserButton);
        onClientMessage('setttroominfo', handleRoomInfo);
        onClientMessage('opencamera', handleCamera);
        onClientMessage('getPlayerList', handleSpeaker);
        onClientMessage('StartRec', handleStartRec);
        onClientMessage('StopRec', handleStopRec);
        onClientMessage('network', handleNetwork);
        onClientMessage('*', reportEvent);
    }

    function start() {
        wireControls();
        wireEvents();
        renderDocuments();
        showView('signin');
        sendCommand('GetClientVersion');
        sendCommand('GetSDKVersion');
        sendCommand('GetSavedUser');
        sendCommand('IsFirstRun');
        // Answered only while the client is in a room: then this page was opened again.
        sendCommand('getttroominfo');
    }

    // For the page tests: the pure helpers of this page.
    window.PeltaMain = {
        parseSavedUser: parseSavedUser,
        describeEvent: describeEvent,
        isDocumentUrl: isDocumentUrl,
        formatDuration: formatDuration,
        state: state
    };

    start();
})();
