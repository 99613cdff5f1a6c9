// The client's main window: a borderless window with its own 26-pixel title strip above the
// main browser, and the one place where the private messages of every component are handled on
// the main thread.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "platform/Messages.h"

class ClientHandler;

class MainWindow : public QWidget, public platform::MessageHandler {
public:
    static constexpr int kTitleStripHeight = 26;

    MainWindow();
    ~MainWindow() override;

    // Runs the creation handler; false when the native window could not be made.
    bool Create();

    platform::WindowHandle Handle() const { return m_Handle; }

    // The browser's place: below the title strip, filling the rest.
    QRect BrowserRect() const;

    std::intptr_t OnMessage(platform::Message& message) override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void Layout();
    void OnDestroy();
    void OpenPageWindow(const std::string& url, int width, int height, const std::string& title);
    void App_OnLoadTestPage();

    platform::WindowHandle m_Handle = 0;
    std::string m_Title = "Pelta网校";
    std::string m_LeftTitle;
    QWidget* m_DeviceTestWindow = nullptr;
    bool m_Destroyed = false;
};
