// The browser library's process-wide side: Chromium switches, the shared profile with its
// cookie and storage folder, and the "app" extension every page of ours receives.
#pragma once

#include <string>

class QWebEngineProfile;

class ClientApp {
public:
    // Chromium switches and environment; must run before the QApplication is created.
    static void PrepareProcess();

    // The cookie and storage folder: Documents/Pelta/cookie/ (with the trailing "/"). Empty text
    // without a Documents folder (no $HOME): nothing is kept on disk then, and nothing is made at
    // the root of the file system.
    static std::string CookieFolder();

    // Creates the profile all browsers share, storing cookies (session cookies included) and
    // page storage under `storageFolder`. Empty folder: nothing is kept on disk.
    static void Initialize(const std::string& storageFolder);

    // The shared profile (Initialize must have run).
    static QWebEngineProfile* Profile();

    // Releases the profile; every browser must be gone by then.
    static void Shutdown();
};
