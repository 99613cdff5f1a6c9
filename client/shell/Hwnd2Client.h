// Opening a page in a drawn window of its own, owned by another window.
#pragma once

#include <memory>
#include <string>

#include "DrawnWindow.h"

class ClientHandler;
class QWidget;

class CHwnd2Client {
public:
    struct Result {
        std::shared_ptr<ClientHandler> handler;  // null when the browser could not be made
        DrawnWindow* window = nullptr;  // the drawn window object (null when it could not be made)
    };

    // A drawn window of `width` by `height` (at most the primary screen's available size)
    // centred on the primary screen, titled `title`,
    // owned by `parent`, with a browser on `url` filling its client area. The window is entered
    // into the client map until it goes away.
    static Result BrowserUrlOnAWindow(const std::string& url, QWidget* parent, int width,
                                      int height, const std::string& title);
};
