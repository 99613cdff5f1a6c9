// A top-level X window with a given title, for as long as the object lives (kept apart from the
// tests because Xlib's macros clash with GoogleTest's names).
#pragma once

#include <memory>
#include <string>

namespace bridgetest {

class TitledWindow {
public:
    explicit TitledWindow(const std::string& title);
    ~TitledWindow();
    TitledWindow(const TitledWindow&) = delete;
    TitledWindow& operator=(const TitledWindow&) = delete;
    // False when there is no X display.
    bool ok() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

}  // namespace bridgetest
