#include "ClientApp.h"

#include <unistd.h>

#include <QFile>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <cstdlib>

#include "client/bridge/PopupRequest.h"
#include "common/FileLocations.h"
#include "common/Log.h"

namespace {

QWebEngineProfile* g_profile = nullptr;

void AppendChromiumFlag(const char* flag) {
    std::string flags;
    if (const char* old = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) flags = old;
    if (flags.find(flag) != std::string::npos) return;
    if (!flags.empty()) flags += ' ';
    flags += flag;
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

// The "app" object of the pages. app.ChangeTextInJS(text) hands its arguments to the native
// side, which checks the page (ours or a trusted origin) and the arguments (exactly one string)
// and answers with ChangeText(text) in the page.
const char* kAppExtension = R"JS(
(function() {
    if (typeof QWebChannel === 'undefined' || typeof qt === 'undefined' ||
        !qt.webChannelTransport) {
        return;
    }
    var nativeApp = null;
    var pending = [];
    new QWebChannel(qt.webChannelTransport, function(channel) {
        nativeApp = channel.objects.app;
        pending.forEach(function(call) { call(); });
        pending = [];
    });
    if (!window.app) window.app = {};
    window.app.ChangeTextInJS = function() {
        var args = Array.prototype.slice.call(arguments);
        var call = function() { nativeApp.ChangeTextInJS(args); };
        if (nativeApp) call(); else pending.push(call);
    };
})();
)JS";

// No frame of another origin lives inside a page that may send commands: a popup does not say
// which frame opened it, so a foreign frame's command would pass as the page's own.
class SubFrameGuard : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeSubFrame) return;
        const std::string frameUrl = info.requestUrl().toString().toStdString();
        const std::string pageUrl = info.firstPartyUrl().toString().toStdString();
        if (bridge::IsSubFrameAllowed(frameUrl, pageUrl, bridge::CurrentPageTrust())) return;
        info.block(true);
        LogPrint(0, "[%s:%d]): sub-frame(%s) in page(%s) blocked\n", "ClientApp::InterceptRequest",
                 __LINE__, frameUrl.c_str(), pageUrl.c_str());
    }
};

}  // namespace

void ClientApp::PrepareProcess() {
    // A proxy would only get in the way of the pages' own loopback and command addresses.
    AppendChromiumFlag("--no-proxy-server");
    if (const char* gpu = std::getenv("PELTA_DISABLE_GPU"); gpu && *gpu && *gpu != '0') {
        AppendChromiumFlag("--disable-gpu");
        // Without a GPU, Qt Quick's OpenGL path (which hosts the pages) runs on Mesa's software
        // rasteriser and composes the whole window for every change of any widget in it; its own
        // software renderer draws only what changed, at about a third of the CPU in a lesson.
        setenv("QT_QUICK_BACKEND", "software", 0);
    }
    // Chromium refuses its sandbox as root; switch it off there rather than fail to start.
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
}

std::string ClientApp::CookieFolder() {
    const std::string cookies = files::PeltaFolderPath(files::PeltaFolder::Cookie);
    return cookies.empty() ? std::string() : cookies + "/";
}

void ClientApp::Initialize(const std::string& storageFolder) {
    if (g_profile) return;
    g_profile = storageFolder.empty() ? new QWebEngineProfile()
                                      : new QWebEngineProfile(QStringLiteral("Pelta"));
    if (!storageFolder.empty()) {
        g_profile->setPersistentStoragePath(QString::fromStdString(storageFolder));
        g_profile->setCachePath(QString::fromStdString(storageFolder + "cache"));
        g_profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    }
    g_profile->setUrlRequestInterceptor(new SubFrameGuard(g_profile));
    QWebEngineSettings* s = g_profile->settings();
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);

    QFile channelJs(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString source;
    if (channelJs.open(QIODevice::ReadOnly)) {
        source = QString::fromUtf8(channelJs.readAll());
    } else {
        LogPrint(0, "[%s:%d]): qwebchannel.js is missing, app extension disabled\n", PELTA_FUNC,
                 __LINE__);
    }
    source += QString::fromUtf8(kAppExtension);
    QWebEngineScript script;
    script.setName(QStringLiteral("v8/app"));
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    g_profile->scripts()->insert(script);
}

QWebEngineProfile* ClientApp::Profile() {
    return g_profile;
}

void ClientApp::Shutdown() {
    delete g_profile;
    g_profile = nullptr;
}
