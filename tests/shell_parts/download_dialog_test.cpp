// Document downloads through the dialog, against the dev server's documents folder and a few
// hand-written answers (redirects, a transfer that stalls).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "DevServerHarness.h"
#include "client/shell/DownloadDialog.h"
#include "common/Utils.h"
#include "support.h"

using namespace shell_parts_test;

namespace {

// Bytes of every value, so that a text-mode or truncated write would show.
std::string DocumentBytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned v = seed;
    for (char& c : bytes) {
        // Each step advances a 32-bit multiply-add state, wrapping modulo 2^32, and stores bits 16
        // to 23 as the byte. The same seed therefore always gives the same content.
        v = v * 1103515245u + 12345u;
        c = static_cast<char>(v >> 16);
    }
    return bytes;
}

// Plain HTTP on 127.0.0.1: each connection gets `answer(fd, requestHead)` on a thread of its own.
// Connections still open when the server stops are closed.
class HandWrittenServer {
public:
    using Answer = std::function<void(int fd, const std::string& head)>;
    explicit HandWrittenServer(Answer answer) : m_Answer(std::move(answer)) {
        // Binds with port 0 so the kernel picks a free loopback port, then reads the port back
        // with getsockname. The acceptor starts last, after m_Fd and m_Port are set.
        m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_Fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_Fd, 16);
        socklen_t len = sizeof addr;
        ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_Port = ntohs(addr.sin_port);
        m_Acceptor = std::thread([this] { Accept(); });
    }
    ~HandWrittenServer() {
        // Clearing m_Running ends the acceptor within one 20 ms poll. The connection threads are
        // joined after it, so an answer held in HoldWhileRunning returns first. The listening
        // socket is closed last.
        m_Running = false;
        m_Acceptor.join();
        for (auto& t : m_Connections) t.join();
        ::close(m_Fd);
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_Port) + path;
    }
    bool Running() const { return m_Running.load(); }

    // Waits (bounded, in slices) while the server runs: lets an answer hold a connection open.
    void HoldWhileRunning(int maxMs) const {
        // Checks the flag every 20 ms, so maxMs rounds up to a multiple of 20 and a stop is
        // noticed within 20 ms.
        for (int waited = 0; m_Running && waited < maxMs; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

private:
    void Accept() {
        while (m_Running) {
            pollfd p{m_Fd, POLLIN, 0};
            // Short polls instead of a blocking accept let the loop see m_Running turn false.
            // Timeouts and failed accepts just go round again.
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept(m_Fd, nullptr, nullptr);
            if (c < 0) continue;
            // m_Connections is touched only by the acceptor thread, and by the destructor after
            // the acceptor has been joined.
            m_Connections.emplace_back([this, c] {
                std::string head;
                char buf[1024];
                // Reads until the blank line that ends the request head, giving up after 2 s of
                // silence or on close. The answer is called even with a partial or empty head.
                while (head.find("\r\n\r\n") == std::string::npos) {
                    pollfd q{c, POLLIN, 0};
                    if (::poll(&q, 1, 2000) <= 0) break;
                    ssize_t n = ::read(c, buf, sizeof buf);
                    if (n <= 0) break;
                    head.append(buf, static_cast<size_t>(n));
                }
                m_Answer(c, head);
                ::close(c);
            });
        }
    }

    Answer m_Answer;
    int m_Fd = -1;
    int m_Port = 0;
    std::atomic<bool> m_Running{true};
    std::thread m_Acceptor;
    std::vector<std::thread> m_Connections;
};

void SendText(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        // Loops because send may take fewer bytes than asked. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of SIGPIPE, and any error or zero return drops the rest
        // silently.
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

QPushButton* Button(QWidget* dialog, const char* id) {
    // Buttons are found by object name, which holds their numeric control id as text.
    return dialog->findChild<QPushButton*>(QString::fromLatin1(id));
}

struct ButtonStates {
    bool openFile, openFolder, close;
    bool operator==(const ButtonStates&) const = default;
};
ButtonStates States(QWidget* dialog) {
    // Reports whether open file (1008), open folder (1010) and close (1009) are enabled, in that
    // order. The stream operator below makes a failed comparison print readable values.
    return {Button(dialog, "1008")->isEnabled(), Button(dialog, "1010")->isEnabled(),
            Button(dialog, "1009")->isEnabled()};
}
std::ostream& operator<<(std::ostream& os, const ButtonStates& s) {
    return os << "{openFile " << s.openFile << ", openFolder " << s.openFolder << ", close "
              << s.close << "}";
}

class DownloadTest : public ::testing::Test {
protected:
    // Each test gets a fresh documents folder with a 300 KiB slides.pptx, a dev server on a free
    // port, and an opener that records its targets instead of opening them. lowSpeedSeconds of 2
    // keeps the stalling cases well inside the 20 s wait.
    void SetUp() override {
        m_Docs = MakeTempFolder();
        m_Slides = DocumentBytes(300 * 1024, 7);
        WriteFile(m_Docs + "/slides.pptx", m_Slides);
        std::string error;
        ASSERT_TRUE(m_Server.Start({"--http-port", "0", "--docs", m_Docs, "--quiet"}, &error))
            << error;
        m_Folder = TestDocuments() + "/Pelta/download/";
        // The download folder under TestDocuments is shared by every test, so it is cleared first.
        // That way FolderEntries sees only this test's files.
        std::filesystem::remove_all(m_Folder);
        m_Options = DefaultDownloadOptions();
        m_Options.opener = [this](const std::string& target) {
            m_Opened.push_back(target);
            return true;
        };
        m_Options.lowSpeedSeconds = 2;
    }

    // Runs a dialog until its worker has reported.
    std::unique_ptr<DownloadDialog> Download(const std::string& url) {
        auto dialog = std::make_unique<DownloadDialog>(nullptr, url, m_Options);
        dialog->show();
        // A dialog still in Downloading after 20 s records a failure but is still returned, so the
        // caller's own checks fail with their own messages.
        EXPECT_TRUE(SpinUntil(
            [&] { return dialog->CurrentState() != DownloadDialog::State::Downloading; }, 20000))
            << "no result for " << url;
        return dialog;
    }

    void Script(const std::string& answersJson) {
        // Sets the dev server's next answers on the docs route from the JSON list (status, drop,
        // delayMs). A non-200 reply records a fatal failure and returns from this helper only, not
        // from the test.
        auto answer = devserver_test::PostJson(m_Server.Url("/_control/script"),
                                               R"({"route":"docs","answers":)" + answersJson + "}");
        ASSERT_EQ(answer.status, 200) << answer.body;
    }

    std::string m_Docs;
    std::string m_Slides;
    std::string m_Folder;
    devserver_test::DevServerProcess m_Server;
    DownloadOptions m_Options;
    std::vector<std::string> m_Opened;
};

}  // namespace

TEST(DownloadNames, FileNameIsTheLastSegmentAsWritten) {
    struct Case {
        const char* url;
        const char* name;
    };
    // The name is the text after the last slash, still percent-encoded and with any query. A slash
    // inside the query splits there, and a URL ending in a slash gives an empty name.
    for (const Case& c :
         {Case{"http://h/docs/slides.pptx", "slides.pptx"},
          Case{"http://h/a/%E8%AF%BE%E4%BB%B6.pptx", "%E8%AF%BE%E4%BB%B6.pptx"},
          Case{"http://h/get?file=a/b.doc", "b.doc"}, Case{"http://h/get.php?id=7", "get.php?id=7"},
          Case{"report.xls", "report.xls"}, Case{"http://h/docs/", ""}}) {
        EXPECT_EQ(DownloadFileName(c.url), c.name) << c.url;
    }
    EXPECT_EQ(DefaultDownloadFolder(), TestDocuments() + "/Pelta/download/");
}

TEST_F(DownloadTest, SlidesLandUnderTheirNameAndTheButtonsOpenFileAndFolder) {
    // An older copy of the document is replaced.
    ASSERT_TRUE(CreateFullFolder(m_Folder));
    // With an old copy present, the byte comparison and the single folder entry later show that it
    // was replaced, not written beside.
    WriteFile(m_Folder + "slides.pptx", "old version");

    DownloadDialog dialog(nullptr, m_Server.Url("/docs/slides.pptx"), m_Options);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("110"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("文件下载"));
    EXPECT_EQ(dialog.StatusText(), QStringLiteral("正在下载: slides.pptx"));
    EXPECT_EQ(dialog.findChild<QLabel*>("1011")->text(), dialog.StatusText());
    EXPECT_EQ(Button(&dialog, "1008")->text(), QStringLiteral("打开文件"));
    EXPECT_EQ(Button(&dialog, "1010")->text(), QStringLiteral("打开目录"));
    EXPECT_EQ(Button(&dialog, "1009")->text(), QStringLiteral("关闭"));
    // Before show no transfer has run, so all three buttons start disabled.
    EXPECT_EQ(States(&dialog), (ButtonStates{false, false, false}));

    dialog.show();
    ASSERT_TRUE(SpinUntil(
        [&] { return dialog.CurrentState() != DownloadDialog::State::Downloading; }, 20000));
    EXPECT_EQ(dialog.CurrentState(), DownloadDialog::State::Finished);
    EXPECT_EQ(dialog.StatusText(), QStringLiteral("下载完成: slides.pptx"));
    EXPECT_EQ(States(&dialog), (ButtonStates{true, true, true}));
    EXPECT_TRUE(ReadFile(m_Folder + "slides.pptx") == m_Slides);
    EXPECT_EQ(FolderEntries(m_Folder), std::vector<std::string>{"slides.pptx"});

    // The opener gets the file path for open file and the folder path with its trailing slash for
    // open folder. Neither closes the dialog; only close does, with the Rejected result.
    Button(&dialog, "1008")->click();
    Button(&dialog, "1010")->click();
    EXPECT_EQ(m_Opened, (std::vector<std::string>{m_Folder + "slides.pptx", m_Folder}));
    EXPECT_TRUE(dialog.isVisible());
    Button(&dialog, "1009")->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(DownloadTest, PercentEncodedLastSegmentKeepsItsEncoding) {
    const std::string bytes = DocumentBytes(4096, 11);
    WriteFile(m_Docs + "/课件 1.pptx", bytes);
    // The dev server found the decoded name 课件 1.pptx, but the saved file keeps the encoded name,
    // so no file under the decoded name may appear.
    const std::string encoded = "%E8%AF%BE%E4%BB%B6%201.pptx";
    auto dialog = Download(m_Server.Url("/docs/" + encoded));
    EXPECT_EQ(dialog->CurrentState(), DownloadDialog::State::Finished);
    EXPECT_EQ(dialog->StatusText(), QString::fromStdString("下载完成: " + encoded));
    EXPECT_TRUE(ReadFile(m_Folder + encoded) == bytes);
    EXPECT_FALSE(FileExists(m_Folder + "课件 1.pptx"));
}

TEST_F(DownloadTest, FailuresShowDownloadFailedAndLeaveNoFileBehind) {
    // A port where nothing listens.
    int closedPort;
    {
        // A server built and destroyed at once leaves a port that was just free, and nothing
        // listens on it after the scope closes.
        HandWrittenServer probe([](int, const std::string&) {});
        closedPort = std::stoi(probe.Url("").substr(std::string("http://127.0.0.1:").size()));
    }
    // Sends the head and a few bytes of a larger body, then nothing more.
    HandWrittenServer stalling([&](int fd, const std::string&) {
        // Promises 100000 bytes but sends 10, then holds the connection until the server stops.
        // Only the client's low-speed limit can end such a transfer.
        SendText(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n0123456789");
        stalling.HoldWhileRunning(30000);
    });
    // Redirects to itself for ever.
    HandWrittenServer looping([&](int fd, const std::string&) {
        // Every answer points back at the same URL, so only the client's own redirect limit can
        // stop it.
        SendText(fd, "HTTP/1.1 302 Found\r\nLocation: " + looping.Url("/loop/notes.doc") +
                         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });

    struct Case {
        const char* what;
        std::string url;
        std::string script;  // scripted answer of the dev server's documents route
    };
    const std::vector<Case> cases = {
        {"unreachable address", "http://127.0.0.1:" + std::to_string(closedPort) + "/report.docx",
         ""},
        {"missing document (404)", m_Server.Url("/docs/missing.docx"), ""},
        {"server error", m_Server.Url("/docs/slides.pptx"), R"([{"status": 500}])"},
        {"connection dropped", m_Server.Url("/docs/slides.pptx"), R"([{"drop": true}])"},
        {"no answer at all", m_Server.Url("/docs/slides.pptx"), R"([{"delayMs": 30000}])"},
        {"stalls in the middle", stalling.Url("/docs/big.zip"), ""},
        {"endless redirects", looping.Url("/loop/notes.doc"), ""},
    };
    ASSERT_TRUE(CreateFullFolder(m_Folder));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An older document of the same name stays as it was.
        const std::string name = DownloadFileName(c.url);
        // Each case writes "kept" under the name the dialog would use and checks that it survives
        // as the only entry. It is then unlinked, so the next case starts from an empty folder.
        WriteFile(m_Folder + name, "kept");
        // Cases without a script get the dev server's normal answer or a hand-written server.
        if (!c.script.empty()) Script(c.script);
        auto dialog = Download(c.url);
        EXPECT_EQ(dialog->CurrentState(), DownloadDialog::State::Failed);
        EXPECT_EQ(dialog->StatusText(), QStringLiteral("下载失败"));
        EXPECT_EQ(States(dialog.get()), (ButtonStates{false, false, true}));
        EXPECT_EQ(ReadFile(m_Folder + name), "kept");
        EXPECT_EQ(FolderEntries(m_Folder), std::vector<std::string>{name});
        ::unlink((m_Folder + name).c_str());
    }
    // Without an older copy, a failure leaves the folder empty.
    auto dialog = Download("http://127.0.0.1:" + std::to_string(closedPort) + "/slides.pptx");
    EXPECT_EQ(dialog->StatusText(), QStringLiteral("下载失败"));
    EXPECT_TRUE(FolderEntries(m_Folder).empty());
}

TEST_F(DownloadTest, RedirectIsFollowedAndTheFileKeepsTheRequestedName) {
    const std::string target = m_Server.Url("/docs/slides.pptx");
    HandWrittenServer redirecting([&](int fd, const std::string&) {
        SendText(fd, "HTTP/1.1 302 Found\r\nLocation: " + target +
                         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    // The saved name, lesson.pptx, comes from the requested URL, not from the redirect target. The
    // content is the target's slides.
    auto dialog = Download(redirecting.Url("/get/lesson.pptx"));
    EXPECT_EQ(dialog->CurrentState(), DownloadDialog::State::Finished);
    EXPECT_EQ(dialog->StatusText(), QStringLiteral("下载完成: lesson.pptx"));
    EXPECT_TRUE(ReadFile(m_Folder + "lesson.pptx") == m_Slides);
}

TEST_F(DownloadTest, ClosingTheDialogEarlyLetsTheWorkerFinishTheFileOnItsOwn) {
    // The 800 ms delay keeps the transfer waiting while the dialog is destroyed.
    // ActiveDownloadWorkers being 1 confirms that the worker existed before the reset.
    Script(R"([{"delayMs": 800}])");
    auto dialog =
        std::make_unique<DownloadDialog>(nullptr, m_Server.Url("/docs/slides.pptx"), m_Options);
    dialog->show();
    Spin(50);
    EXPECT_EQ(dialog->CurrentState(), DownloadDialog::State::Downloading);
    EXPECT_EQ(ActiveDownloadWorkers(), 1);
    dialog.reset();  // closed and gone while the transfer waits for its answer

    // Waiting for zero workers and then spinning again gives any result queued for the destroyed
    // dialog time to arrive before the file checks.
    ASSERT_TRUE(SpinUntil([] { return ActiveDownloadWorkers() == 0; }, 20000));
    Spin(100);  // the worker's result, had it been queued for the dead dialog, would arrive now
    EXPECT_TRUE(ReadFile(m_Folder + "slides.pptx") == m_Slides);
    EXPECT_EQ(FolderEntries(m_Folder), std::vector<std::string>{"slides.pptx"});
}

// A second request while the dialog is open is neither lost nor mixed into the running download:
// it gets its own dialog once the first one is closed.
TEST_F(DownloadTest, RequestWhileADialogIsOpenIsQueuedForItsOwnDialog) {
    WriteFile(m_Docs + "/notes.txt", "lesson notes\n");
    // Makes the dialogs from ShowDownloadDialog use this test's options. The defaults are restored
    // at the end.
    SetDownloadOptions(m_Options);
    const std::string first = m_Server.Url("/docs/slides.pptx");
    const std::string second = m_Server.Url("/docs/notes.txt");

    std::vector<std::string> shown;     // the addresses of the dialogs, in order
    std::vector<std::string> finished;  // their final status texts
    int queuedAnswer = -1;
    QTimer user;  // plays the user: waits for each download to end, then presses "关闭"
    QObject::connect(&user, &QTimer::timeout, [&] {
        // Runs every 20 ms inside ShowDownloadDialog's modal loop. On its first tick with the
        // first dialog it requests the second download, which answers 0. Once a dialog leaves
        // Downloading, the timer records its status and closes it.
        auto* dialog = dynamic_cast<DownloadDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) return;
        // The dynamic property marks a dialog already recorded, so later ticks don't add its URL
        // twice.
        if (!dialog->property("seen").toBool()) {
            dialog->setProperty("seen", true);
            shown.push_back(dialog->Url());
            // The page opens a second document while the first dialog is still open.
            if (shown.size() == 1) queuedAnswer = ShowDownloadDialog(nullptr, second);
        }
        if (dialog->CurrentState() == DownloadDialog::State::Downloading) return;
        finished.push_back(dialog->StatusText().toStdString());
        Button(dialog, "1009")->click();
    });
    QTimer deadline;  // never hang: give up after 30 s
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] {
        // Rejecting any open modal dialog ends the loop, so a stuck download fails the checks
        // instead of hanging the test.
        if (auto* d = dynamic_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    });
    user.start(20);
    deadline.start(30000);
    // Blocks until both dialogs are closed, the queued second one after the first.
    ShowDownloadDialog(nullptr, first);
    user.stop();
    SetDownloadOptions(DefaultDownloadOptions());

    EXPECT_EQ(queuedAnswer, 0);
    EXPECT_EQ(shown, (std::vector<std::string>{first, second}));
    EXPECT_EQ(finished, (std::vector<std::string>{"下载完成: slides.pptx", "下载完成: notes.txt"}));
    EXPECT_EQ(ReadFile(m_Folder + "notes.txt"), "lesson notes\n");
}

// When the client ends, a running transfer gives up and leaves nothing behind.
TEST_F(DownloadTest, TransferIsAbandonedWhenTheClientEnds) {
    // The dev server waits 30 s before answering and the low-speed limit is 60 s. Only the abandon
    // flag can end DownloadToFile sooner.
    Script(R"([{"delayMs": 30000}])");
    std::atomic<bool> quitting{false};
    DownloadOptions options = m_Options;
    options.lowSpeedSeconds = 60;  // only the flag can end this transfer early
    options.abandon = &quitting;
    ASSERT_TRUE(CreateFullFolder(m_Folder));
    std::atomic<bool> done{false};
    DownloadResult result;
    std::thread worker([&] {
        result =
            DownloadToFile(m_Server.Url("/docs/slides.pptx"), m_Folder, "slides.pptx", options);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // After 300 ms the transfer must still be running, so its later end comes from the flag.
    EXPECT_FALSE(done.load());
    quitting = true;
    // Allows up to 500 × 20 ms, 10 s, for the worker to notice the flag.
    for (int i = 0; i < 500 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool ended = done.load();
    // Stopping the server breaks the pending connection, so the join doesn't wait out the 30 s
    // delay when the flag did nothing.
    if (!ended) m_Server.Stop();  // never leave the worker hanging on a failed check
    worker.join();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(FolderEntries(m_Folder).empty());
}
