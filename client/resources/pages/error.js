// The error page: shown in place of a page that failed to load. "重新加载" asks the client to
// load the failed address again (ReloadUrl); when that fails too, this page comes back.
(function () {
    'use strict';

    var byId = Pelta.byId;

    function retry() {
        sendCommand('ReloadUrl');
        var status = byId('retry-status');
        status.textContent = '正在重新加载…';
        status.className = 'status busy';
    }

    byId('retry').addEventListener('click', retry);
    byId('retry').focus();
})();
