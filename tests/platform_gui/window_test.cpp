/*
 * Tests the message-window layer: QWidgets registered with a handler receive numbered messages
 * carrying two word parameters plus optional text or a payload, and timer ticks, all delivered on
 * the GUI thread. The in-process tests register a widget with RecordingHandler, which logs each
 * message and answers wParam × 10, then pump Qt's event loop through SpinUntil until the log or
 * the result shows what is expected. The CrossProcess fixture forks the peer program, waits for
 * its X11 window by class and title, and talks to it through the x11 functions. TearDown kills and
 * reaps the peer unless WaitExit has already reaped it. main creates the QApplication and calls
 * gui::Install before any test runs.
 */
#include "platform/gui/Window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/gui/X11.h"

using namespace platform;

namespace {

// Runs the event loop until `done` or the time is up.
bool SpinUntil(const std::function<bool()>& done, int ms = 5000) {
    // done is checked before each pump, so a condition that already holds returns at once. Each
    // round processes events for up to 20 ms and then sleeps 2 ms, so the deadline can be overrun
    // by about one round.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

struct Received {
    std::uint32_t id;
    std::intptr_t wParam;
    std::intptr_t lParam;
    std::string text;
    bool onGuiThread;
};

// The answer wParam × 10 sets the handler's result apart from the value sent; for example, sending
// 7 must return 70. Each entry also records whether the handler ran on the GUI thread.
class RecordingHandler : public MessageHandler {
public:
    std::intptr_t OnMessage(Message& m) override {
        Received r{m.id, m.wParam, m.lParam, m.Text() ? *m.Text() : std::string(),
                   QThread::currentThread() == qApp->thread()};
        log.push_back(r);
        return m.wParam * 10;
    }
    std::vector<Received> log;
};

// The payload counts its own destruction, so a test can prove that a posted payload is destroyed
// exactly once, whether or not it was delivered.
struct CountedPayload : Payload {
    explicit CountedPayload(std::atomic<int>* c) : count(c) {}
    ~CountedPayload() override { count->fetch_add(1); }
    std::atomic<int>* count;
};

// destroy() followed by create() gives the same QWidget a new native window, so winId() changes
// while the C++ object stays the same.
class RecreatableWidget : public QWidget {
public:
    void Recreate() {
        destroy();
        create();
    }
};

}  // namespace

// All fifty posts are queued and the poster thread is joined before any event is pumped, so
// delivery order depends only on the queue. Each entry must match its index.
TEST(MessageWindow, PostsFromOtherThreadsArriveOnTheWindowThreadInOrder) {
    QWidget w;
    RecordingHandler h;
    WindowHandle handle = gui::RegisterWindow(&w, &h);
    ASSERT_NE(handle, 0u);

    std::thread poster([handle] {
        for (int i = 0; i < 50; ++i) PostText(handle, 1130, i, "text " + std::to_string(i));
    });
    poster.join();
    ASSERT_TRUE(SpinUntil([&] { return h.log.size() == 50; }));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(h.log[i].id, 1130u);
        EXPECT_EQ(h.log[i].wParam, i);
        EXPECT_EQ(h.log[i].text, "text " + std::to_string(i));
        EXPECT_TRUE(h.log[i].onGuiThread);
    }
}

TEST(MessageWindow, SendFromAnotherThreadReturnsTheHandlersResult) {
    QWidget w;
    RecordingHandler h;
    WindowHandle handle = gui::RegisterWindow(&w, &h);
    std::atomic<std::intptr_t> result{-1};
    // -1 marks that no answer has arrived yet. The handler runs on this thread, so the main thread
    // pumps events until the result arrives and joins the sender only after that.
    std::thread sender([&] { result = SendMessage(handle, 1136, 7); });
    ASSERT_TRUE(SpinUntil([&] { return result.load() != -1; }));
    sender.join();
    EXPECT_EQ(result.load(), 70);
    // On the window's own thread the handler runs at once.
    EXPECT_EQ(SendMessage(handle, 1136, 3), 30);
}

// Inside the block no events are pumped, so the message stays queued. A count of one after the
// widget is gone shows the payload was freed together with the undelivered message.
TEST(MessageWindow, PayloadIsFreedWhenTheWindowGoesAwayUndelivered) {
    std::atomic<int> freed{0};
    {
        QWidget w;
        RecordingHandler h;
        WindowHandle handle = gui::RegisterWindow(&w, &h);
        EXPECT_TRUE(PostMessage(handle, 1145, 0, 0, std::make_unique<CountedPayload>(&freed)));
        EXPECT_EQ(freed.load(), 0);
    }
    EXPECT_EQ(freed.load(), 1);
    // Posting to a window that no longer exists frees the payload too.
    EXPECT_FALSE(PostMessage(123456789, 1145, 0, 0, std::make_unique<CountedPayload>(&freed)));
    EXPECT_EQ(freed.load(), 2);
}

// Once KillTimer succeeds, 150 ms of pumping must add no ticks for id 10003. A second timer is
// then set from another thread, and all logged entries must still have run on the GUI thread.
TEST(MessageWindow, TimersRepeatUntilKilledAndRestartWithANewPeriod) {
    QWidget w;
    RecordingHandler h;
    WindowHandle handle = gui::RegisterWindow(&w, &h);
    ASSERT_TRUE(SetTimer(handle, 10003, 20));
    auto ticks = [&] {
        int n = 0;
        for (auto& r : h.log) n += (r.id == WM_TIMER && r.wParam == 10003);
        return n;
    };
    ASSERT_TRUE(SpinUntil([&] { return ticks() >= 3; }));
    ASSERT_TRUE(KillTimer(handle, 10003));
    int after = ticks();
    SpinUntil([] { return false; }, 150);
    EXPECT_EQ(ticks(), after);

    // Set from another thread: still delivered on the window's thread.
    std::thread([handle] { SetTimer(handle, 1000, 10); }).join();
    ASSERT_TRUE(SpinUntil([&] {
        for (auto& r : h.log)
            if (r.id == WM_TIMER && r.wParam == 1000) return true;
        return false;
    }));
    for (auto& r : h.log) EXPECT_TRUE(r.onGuiThread);
    KillTimer(handle, 1000);
}

// at[i] is the elapsed time at which the i-th logged entry was first seen, and only timer ticks
// reach this handler. Tick i must not come before (i + 1) × 300 ms; for example, the fourth tick
// must come no sooner than 1200 ms.
TEST(MessageWindow, TimersNeverFireEarly) {
    QWidget w;
    RecordingHandler h;
    WindowHandle handle = gui::RegisterWindow(&w, &h);
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> at;
    ASSERT_TRUE(SetTimer(handle, 10004, 300));
    ASSERT_TRUE(SpinUntil([&] {
        while (at.size() < h.log.size()) at.push_back(clock.elapsed());
        return at.size() >= 4;
    }));
    KillTimer(handle, 10004);
    for (size_t i = 0; i < at.size(); ++i) {
        EXPECT_GE(at[i], 300 * static_cast<qint64>(i + 1)) << "tick " << i;
    }
}

// After Recreate the widget has a new native id. Both the old and the new id must reach the same
// handler, and unregistering by the old id must drop both, so the later post of 5 is never logged
// and the log stays at the two sends.
TEST(MessageWindow, RecreatedNativeWindowAnswersUnderItsOldAndNewHandle) {
    RecordingHandler handler;
    RecreatableWidget widget;
    const WindowHandle first = gui::RegisterWindow(&widget, &handler);
    ASSERT_NE(first, 0u);
    widget.Recreate();
    const auto now = static_cast<WindowHandle>(widget.winId());
    ASSERT_NE(now, first);
    EXPECT_EQ(SendMessage(first, 1125, 3, 0), 30);
    EXPECT_EQ(SendMessage(now, 1125, 4, 0), 40);
    EXPECT_EQ(gui::WidgetOf(now), &widget);
    gui::UnregisterWindow(first);
    // Both handles go with the window: a later message finds no handler.
    PostMessage(now, 1125, 5, 0);
    SpinUntil([] { return false; }, 300);
    EXPECT_EQ(handler.log.size(), 2u);
}

// In unattended mode each answer word maps to a button of the box type: cancel on an OK-only box
// gives IDOK, and ok on a yes/no box gives IDYES. Every call appends "title<TAB>text" to the log
// file, one line per call, so five lines are expected.
TEST(MessageBoxUnattended, AnswersWithoutAPersonAndLeavesTheTextBehind) {
    char path[] = "/tmp/pelta-mbox-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("PELTA_MESSAGEBOX_LOG", path, 1);
    SetUnattended(true);

    struct Case {
        const char* answer;
        unsigned type;
        int expected;
    } cases[] = {
        {"ok", MB_OKCANCEL, IDOK}, {"cancel", MB_OKCANCEL, IDCANCEL}, {"cancel", MB_OK, IDOK},
        {"no", MB_YESNO, IDNO},    {"ok", MB_YESNO, IDYES},
    };
    for (const Case& c : cases) {
        setenv("PELTA_MESSAGEBOX_ANSWER", c.answer, 1);
        EXPECT_EQ(MessageBox(0, "是否确认退出", "提示", c.type), c.expected) << c.answer;
    }
    unsetenv("PELTA_MESSAGEBOX_ANSWER");
    unsetenv("PELTA_MESSAGEBOX_LOG");

    std::ifstream in(path);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        EXPECT_EQ(line, "提示\t是否确认退出");
        ++lines;
    }
    EXPECT_EQ(lines, 5);
    unlink(path);

    // The folder dialog answers with the value of PELTA_FOLDER_ANSWER; once that is unset, the
    // unattended dialog returns an empty string.
    setenv("PELTA_FOLDER_ANSWER", "/tmp", 1);
    EXPECT_EQ(BrowseForFolder(""), "/tmp");
    unsetenv("PELTA_FOLDER_ANSWER");
    EXPECT_EQ(BrowseForFolder("/tmp"), "");
}

class CrossProcess : public ::testing::Test {
protected:
    // The child execs the peer with the output file as its argument; if exec fails, _exit(127)
    // ends the child without running the test process's exit handlers. The parent polls for the
    // window for up to 10 s.
    void SetUp() override {
        char dir[] = "/tmp/pelta-peer-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        out_ = std::string(dir) + "/copydata.txt";
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            execl(PEER_PROGRAM, PEER_PROGRAM, out_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        QElapsedTimer t;
        t.start();
        while ((peer_ = x11::FindWindow("PeerClass", "PeerWindow")) == 0 && t.elapsed() < 10000) {
            QThread::msleep(20);
        }
        ASSERT_NE(peer_, 0u) << "the peer window never appeared";
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // WaitExit polls waitpid every 10 ms. Once it reaps the peer it sets pid_ to -1, so TearDown
    // no longer kills or waits on that pid.
    bool WaitExit(int ms) {
        for (int waited = 0; waited < ms; waited += 10) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            QThread::msleep(10);
        }
        return false;
    }
    pid_t pid_ = -1;
    WindowHandle peer_ = 0;
    std::string out_;
};

// An empty class matches the peer's window by title alone, while a different class or a title in
// other letter case must find nothing.
TEST_F(CrossProcess, FindsTheWindowOnlyByItsExactTitleAndClass) {
    EXPECT_EQ(x11::FindWindow("", "PeerWindow"), peer_);
    EXPECT_EQ(x11::FindWindow("OtherClass", "PeerWindow"), 0u);
    EXPECT_EQ(x11::FindWindow("PeerClass", "peerwindow"), 0u);
    EXPECT_EQ(x11::WindowTitle(peer_), "PeerWindow");
}

// The peer answers 1125 with wParam + lParam, so sending 40 and 2 returns 42.
TEST_F(CrossProcess, SynchronousSendWaitsForTheReceiversAnswer) {
    auto r = x11::SendRemote(peer_, 1125, 40, 2);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 42);
    // Through the generic path, for a handle that is not ours.
    EXPECT_TRUE(x11::PostRemote(peer_, 1125, 1, 1));
}

// The peer appends "dwData:bytes" for each record and quits on data word 1000; the record with
// empty bytes still writes "1000:".
TEST_F(CrossProcess, CopyDataCarriesTheWordAndTheBytes) {
    auto r = x11::SendCopyData(peer_, 77, "hello");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 1);
    r = x11::SendCopyData(peer_, 1000, "");
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(WaitExit(5000)) << "the peer did not quit on data word 1000";
    std::ifstream in(out_);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str(), "77:hello\n1000:\n");
}

// A stopped peer never reads its events, so the send must give up near its 300 ms bound; the 3 s
// limit leaves room for a slow host.
TEST_F(CrossProcess, SendToAWindowThatNeverAnswersIsBounded) {
    // Stop the peer: its window exists but nobody reads its events.
    kill(pid_, SIGSTOP);
    auto start = std::chrono::steady_clock::now();
    auto r = x11::SendRemote(peer_, 1125, 1, 1, std::chrono::milliseconds(300));
    auto took = std::chrono::steady_clock::now() - start;
    kill(pid_, SIGCONT);
    EXPECT_FALSE(r.has_value());
    EXPECT_LT(took, std::chrono::seconds(3));
    // A window id that does not exist fails at once.
    EXPECT_FALSE(x11::SendRemote(0x7ffffff0, 1125, 1, 1).has_value());
}

// Message 1126 makes the peer recreate its native window on the next turn of its event loop. The
// test polls FindWindow until a different id appears, which proves the new window still carries
// PeerClass and the title.
TEST_F(CrossProcess, ARecreatedWindowKeepsItsClassAndAnswers) {
    const WindowHandle first = peer_;
    ASSERT_EQ(x11::SendRemote(first, 1126, 0, 0).value_or(0), 1);
    QElapsedTimer t;
    t.start();
    WindowHandle now = first;
    while (now == first && t.elapsed() < 10000) {
        QThread::msleep(20);
        now = x11::FindWindow("PeerClass", "PeerWindow");
    }
    ASSERT_NE(now, 0u);
    ASSERT_NE(now, first) << "the peer never got a new window";
    auto r = x11::SendRemote(now, 1125, 40, 2);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 42);
}

// The QApplication must exist before gui::Install and before any test creates a QWidget.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    gui::Install();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
