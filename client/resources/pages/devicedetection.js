// The device check: speaker, microphone, camera and network one after the other, then the
// verdict. Each device step asks the client to start its test (DetectDeviceType with the
// device code), lists the devices the client answers with (GetDeviceList), stores a changed
// choice (SaveChiocedDevice) and shows the level the client reports (SetVolume). The result
// is stored with SetDetectionResult.
(function () {
    'use strict';

    var byId = Pelta.byId;
    var setShown = Pelta.setShown;

    // Device codes of the client's tests: 1 speaker, 2 microphone, 3 camera, 5 network, 6 end.
    var STEPS = [
        { key: 'speaker', code: '1', kind: 'Speaker', title: '扬声器' },
        { key: 'mic', code: '2', kind: 'Mic', title: '麦克风' },
        { key: 'camera', code: '3', kind: 'Camera', title: '摄像头' },
        { key: 'network', code: '5', title: '网络' },
        { key: 'result', title: '检测结果' }
    ];
    var END_OF_TESTS = '6';
    // How long a step waits for its device list before it says that none came.
    var LIST_TIMEOUT_MS = 8000;

    var state = {
        current: -1,
        results: {},          // key -> true (works), false (does not work)
        playing: false,
        listTimer: null
    };

    function stepByKind(kind) {
        return STEPS.filter(function (s) { return s.kind === kind; })[0];
    }

    function setStatus(id, text, kind) {
        var el = byId(id);
        el.textContent = text;
        el.className = 'status' + (kind ? ' ' + kind : '');
    }

    function setVerdict(id, text, kind) {
        var el = byId(id);
        el.textContent = text;
        el.className = 'verdict' + (kind ? ' ' + kind : '');
    }

    // ---- the step list on the left --------------------------------------------------------

    function renderStepList() {
        Array.prototype.forEach.call(byId('steps').children, function (item, index) {
            var key = item.getAttribute('data-step');
            item.classList.toggle('current', index === state.current);
            item.classList.toggle('passed', state.results[key] === true && index !== state.current);
            item.classList.toggle('failed', state.results[key] === false && index !== state.current);
            if (index === state.current) {
                item.setAttribute('aria-current', 'step');
            } else {
                item.removeAttribute('aria-current');
            }
        });
    }

    // ---- moving between steps -------------------------------------------------------------

    function showStep(index) {
        stopSpeakerSound();
        state.current = index;
        var step = STEPS[index];
        STEPS.forEach(function (s) { setShown('step-' + s.key, s === step); });
        renderStepList();
        clearTimeout(state.listTimer);
        if (step.key === 'result') {
            sendCommand('DetectDeviceType', END_OF_TESTS);
            showResults();
            byId('finish').focus();
            return;
        }
        if (step.kind) {
            Pelta.setLevel(step.key + '-meter', 0);
            setStatus(step.key + '-status', '正在读取设备…', 'busy');
            state.listTimer = setTimeout(function () {
                setStatus(step.key + '-status', '没有收到设备列表：客户端的音视频引擎可能没有准备好', 'bad');
            }, LIST_TIMEOUT_MS);
        } else {
            setVerdict('network-verdict', '正在检测网络…', '');
        }
        sendCommand('DetectDeviceType', step.code);
        byId(step.key === 'network' ? 'network-next' : step.key + '-yes').focus();
    }

    // Records the answer of the current step and goes on to the next one.
    function answerStep(works) {
        state.results[STEPS[state.current].key] = works;
        showStep(Math.min(state.current + 1, STEPS.length - 1));
    }

    function restart() {
        state.results = {};
        setStatus('result-status', '', '');
        showStep(0);
    }

    // ---- speaker --------------------------------------------------------------------------

    function playSpeakerSound() {
        sendCommand('PlayMusic');
        state.playing = true;
        byId('speaker-play').setAttribute('aria-pressed', 'true');
        byId('speaker-play').textContent = '停止播放';
    }

    function stopSpeakerSound() {
        if (!state.playing) return;
        sendCommand('StopMusic');
        state.playing = false;
        byId('speaker-play').setAttribute('aria-pressed', 'false');
        byId('speaker-play').textContent = '播放声音';
        Pelta.setLevel('speaker-meter', 0);
    }

    function onSpeakerPlay() {
        if (state.playing) {
            stopSpeakerSound();
        } else {
            playSpeakerSound();
        }
    }

    // ---- devices --------------------------------------------------------------------------

    function onDeviceChosen(step) {
        var id = byId(step.key + '-select').value;
        Pelta.saveChosenDevice(step.kind, id);
        if (step.key === 'speaker' && state.playing) {
            stopSpeakerSound();
            playSpeakerSound();
        }
        if (step.key === 'camera') setTimeout(placeCameraPreview, 300);
    }

    function handleDeviceList(value) {
        var devices = Pelta.parseDeviceList(value);
        if (!devices) return;
        var step = stepByKind(devices.type);
        if (!step) return;
        if (STEPS[state.current] === step) clearTimeout(state.listTimer);
        Pelta.fillDeviceSelect(byId(step.key + '-select'), devices.list, '没有找到' + step.title);
        if (devices.list.length === 0) {
            setStatus(step.key + '-status', '没有找到' + step.title + '，请检查是否已连接', 'bad');
        } else {
            setStatus(step.key + '-status', '找到 ' + devices.list.length + ' 个' + step.title, '');
        }
        if (step.key === 'camera' && STEPS[state.current] === step) placeCameraPreview();
    }

    function handleVolume(value) {
        var step = STEPS[state.current];
        if (step && (step.key === 'speaker' || step.key === 'mic')) {
            Pelta.setLevel(step.key + '-meter', value);
        }
    }

    // The client's camera preview window goes over the page's camera area.
    function placeCameraPreview() {
        if (STEPS[state.current].key !== 'camera') return;
        var box = byId('camera-area').getBoundingClientRect();
        var rect = [box.left, box.top, box.width, box.height].map(Math.round);
        sendCommand('SetCameraRect', 'Rect(' + rect.join(',') + ')');
    }

    // ---- network and result ---------------------------------------------------------------

    function handleNetworkTest(value) {
        var ok = value === 'ok';
        state.results.network = ok;
        setVerdict('network-verdict', ok ? '网络连接正常' : '连不上课堂服务，请检查网络连接后重新检测',
                   ok ? 'ok' : 'bad');
        renderStepList();
    }

    function showResults() {
        var list = byId('results');
        list.textContent = '';
        var allWork = true;
        STEPS.slice(0, 4).forEach(function (step) {
            var works = state.results[step.key];
            if (works !== true) allWork = false;
            var item = document.createElement('li');
            var name = document.createElement('span');
            name.textContent = step.title;
            var verdict = document.createElement('span');
            verdict.className = works === true ? 'ok' : works === false ? 'bad' : 'skip';
            verdict.textContent = works === true ? '正常' : works === false ? '有问题' : '未检测';
            item.appendChild(name);
            item.appendChild(verdict);
            list.appendChild(item);
        });
        setVerdict('overall', allWork ? '设备都正常，可以开始上课了。' :
                              '有设备没有通过检测。可以换一个设备后重新检测，或在课上请老师帮忙。',
                   allWork ? 'ok' : 'bad');
        sendCommand('SetDetectionResult', allWork ? 'ok' : 'fail');
    }

    function finish() {
        sendCommand('CloseWindow', 'PAGE_DEVICE');
        setStatus('result-status', '检测已完成，可以关闭本窗口。', 'ok');
    }

    // ---- wiring ---------------------------------------------------------------------------

    function wire() {
        byId('speaker-play').addEventListener('click', onSpeakerPlay);
        ['speaker', 'mic', 'camera'].forEach(function (key) {
            var step = STEPS.filter(function (s) { return s.key === key; })[0];
            byId(key + '-select').addEventListener('change', function () { onDeviceChosen(step); });
            byId(key + '-yes').addEventListener('click', function () { answerStep(true); });
            byId(key + '-no').addEventListener('click', function () { answerStep(false); });
        });
        byId('network-again').addEventListener('click', function () { showStep(3); });
        byId('network-next').addEventListener('click', function () {
            if (state.results.network === undefined) state.results.network = false;
            showStep(4);
        });
        byId('restart').addEventListener('click', restart);
        byId('finish').addEventListener('click', finish);
        window.addEventListener('resize', placeCameraPreview);
        onClientMessage('GetDeviceList', handleDeviceList);
        onClientMessage('SetVolume', handleVolume);
        onClientMessage('Test_Network', handleNetworkTest);
    }

    window.PeltaDeviceCheck = { state: state, steps: STEPS };

    wire();
    showStep(0);
})();
