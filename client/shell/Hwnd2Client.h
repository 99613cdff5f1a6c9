// Opening a page in a window of its own, owned by another window.
#pragma once

#include <memory>
#include <string>
#include <utility>

class ClientHandler;
class QWidget;

class CHwnd2Client {
public:
    struct Result {
        std::shared_ptr<ClientHandler> handler;  // null when the browser could not be made
        QWidget* window = nullptr;               // the page window (null when it failed)
    };

    // A window of `width` by `height` centred on the primary screen, titled `title`, owned by
    // `parent`, with a browser on `url` filling it. The window is entered into the client map.
    static Result BrowserUrlOnAWindow(const std::string& url, QWidget* parent, int width,
                                      int height, const std::string& title);
};
