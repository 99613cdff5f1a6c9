// The settings page: the devices used in lessons and the folder for local recordings.
// GetRecordPath answers with the three device lists (GetDeviceList) and the folder
// (SelectRecordPath); a changed device is stored at once (SaveChiocedDevice); the folder is
// stored with SaveRecordPath and read back to confirm it.
(function () {
    'use strict';

    var byId = Pelta.byId;

    var KINDS = { Speaker: 'speaker', Mic: 'mic', Camera: 'camera' };
    var KIND_NAMES = { Speaker: '扬声器', Mic: '麦克风', Camera: '摄像头' };

    // How long the page waits for the device lists before it says that none came.
    var LIST_TIMEOUT_MS = 8000;

    var state = {
        listsSeen: {},
        listTimer: null,
        savingPath: null     // the folder being saved, until the client reads it back
    };

    function setStatus(id, text, kind) {
        var el = byId(id);
        el.textContent = text;
        el.className = 'status' + (kind ? ' ' + kind : '');
    }

    // ---- devices --------------------------------------------------------------------------

    function handleDeviceList(value) {
        var devices = Pelta.parseDeviceList(value);
        if (!devices || !KINDS[devices.type]) return;
        Pelta.fillDeviceSelect(byId(KINDS[devices.type] + '-select'), devices.list,
                               '没有找到' + KIND_NAMES[devices.type]);
        state.listsSeen[devices.type] = devices.list.length;
        clearTimeout(state.listTimer);
        var missing = Object.keys(KINDS).filter(function (k) { return state.listsSeen[k] === 0; });
        if (Object.keys(state.listsSeen).length === 3) {
            setStatus('device-status', missing.length === 0 ? '' :
                      '没有找到' + missing.map(function (k) { return KIND_NAMES[k]; }).join('、'),
                      missing.length === 0 ? '' : 'bad');
        }
    }

    function onDeviceChosen(kind) {
        var select = byId(KINDS[kind] + '-select');
        Pelta.saveChosenDevice(kind, select.value);
        setStatus('device-status', KIND_NAMES[kind] + '已换成“' +
                  select.options[select.selectedIndex].textContent + '”', 'ok');
    }

    // ---- recording folder -----------------------------------------------------------------

    // The client answers a stored "$HOME/..." folder with the Documents folder in its place.
    function samePath(answered, saved) {
        if (answered === saved) return true;
        return /^\$HOME[\\/]/.test(saved) && answered.length > saved.length - 5 &&
               answered.slice(answered.length - (saved.length - 5)) === saved.slice(5);
    }

    function handleRecordPath(value) {
        // "NULL" means that no folder was chosen yet.
        var path = value === 'NULL' ? '' : value;
        if (state.savingPath !== null) {
            var wanted = state.savingPath;
            state.savingPath = null;
            if (samePath(path, wanted)) {
                setStatus('folder-status', '已保存，以后的录制文件会放在这里', 'ok');
            } else {
                setStatus('folder-status', '保存没有成功：请选择一个可以写入的文件夹', 'bad');
            }
        }
        byId('record-path').value = path;
        if (!path) byId('record-path').placeholder = '默认：文档/Pelta/record';
    }

    function onChooseFolder() {
        sendCommand('SelectRecordPath', byId('record-path').value);
    }

    function onSaveFolder(event) {
        event.preventDefault();
        var path = byId('record-path').value.trim();
        if (!path) {
            setStatus('folder-status', '请先选择一个文件夹', 'bad');
            return;
        }
        state.savingPath = path;
        setStatus('folder-status', '正在保存…', 'busy');
        sendCommand('SaveRecordPath', path);
        sendCommand('GetRecordPath');
    }

    // ---- wiring ---------------------------------------------------------------------------

    function wire() {
        Object.keys(KINDS).forEach(function (kind) {
            byId(KINDS[kind] + '-select').addEventListener('change', function () {
                onDeviceChosen(kind);
            });
        });
        byId('device-check').addEventListener('click', function () {
            sendCommand('CreateWindow', 'PAGE_TEST');
        });
        byId('choose-folder').addEventListener('click', onChooseFolder);
        byId('folder-form').addEventListener('submit', onSaveFolder);
        onClientMessage('GetDeviceList', handleDeviceList);
        onClientMessage('SelectRecordPath', handleRecordPath);
    }

    window.PeltaSettings = { state: state, samePath: samePath };

    wire();
    sendCommand('GetRecordPath');
    state.listTimer = setTimeout(function () {
        setStatus('device-status', '没有收到设备列表：客户端的音视频引擎可能没有准备好', 'bad');
    }, LIST_TIMEOUT_MS);
    byId('speaker-select').focus();
})();
