#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "client/shell/AppMessages.h"
#include "client/shell/DrawnWindow.h"
#include "client/shell/ShellResources.h"
#include "platform/Dialogs.h"
#include "platform/gui/X11.h"
#include "support.h"

namespace {

using DW = DrawnWindow;

// A drawn window owned by `owner`, created and shown.
std::unique_ptr<DrawnWindow> ShowWindow(OwnerWindow& owner, int boxes, const std::string& title,
                                        QRect geometry) {
    auto w = std::make_unique<DrawnWindow>(DW::kBackgroundColour, DW::kCaptionColour,
                                           DW::kShadowColour, true, boxes);
    EXPECT_TRUE(w->Create(owner.widget(), title, geometry.size(), geometry.topLeft()));
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    return w;
}

// Releases the window before the owner goes (the owner is its parent).
struct Scene {
    OwnerWindow owner;
    std::unique_ptr<DrawnWindow> window;
    ~Scene() { window.reset(); }
};

}  // namespace

TEST(DrawnWindowHitTest, CaptionButtonsBordersAndClientWithAndWithoutBoxes) {
    const QSize size(600, 400);
    const int w = size.width();
    struct Case {
        int boxes;
        QPoint point;
        int expected;
    } cases[] = {
        // Corners and edges come first, also over the caption buttons.
        {DW::kNoBoxes, {0, 0}, DW::HTTOPLEFT},
        {DW::kNoBoxes, {w - 1, 2}, DW::HTTOPRIGHT},
        {DW::kNoBoxes, {1, 398}, DW::HTBOTTOMLEFT},
        {DW::kNoBoxes, {w - 3, 399}, DW::HTBOTTOMRIGHT},
        {DW::kNoBoxes, {2, 200}, DW::HTLEFT},
        {DW::kNoBoxes, {300, 3}, DW::HTTOP},
        {DW::kNoBoxes, {w - 4, 200}, DW::HTRIGHT},
        {DW::kNoBoxes, {300, 396}, DW::HTBOTTOM},
        {DW::kNoBoxes, {4, 200}, DW::HTCLIENT},
        // Close only: the rightmost 48 pixels of the caption, the rest is caption.
        {DW::kNoBoxes, {w - 5, 24}, DW::HTCLOSE},
        {DW::kNoBoxes, {w - 48, 47}, DW::HTCLOSE},
        {DW::kNoBoxes, {w - 49, 24}, DW::HTCAPTION},
        {DW::kNoBoxes, {w - 120, 24}, DW::HTCAPTION},
        {DW::kNoBoxes, {300, 48}, DW::HTCLIENT},
        {DW::kNoBoxes, {300, 47}, DW::HTCAPTION},
        // Maximise box: close, maximise, then caption.
        {DW::kMaximizeBox, {w - 49, 24}, DW::HTMAXBUTTON},
        {DW::kMaximizeBox, {w - 96, 24}, DW::HTMAXBUTTON},
        {DW::kMaximizeBox, {w - 97, 24}, DW::HTCAPTION},
        // Minimise box alone takes the second place.
        {DW::kMinimizeBox, {w - 49, 24}, DW::HTMINBUTTON},
        {DW::kMinimizeBox, {w - 97, 24}, DW::HTCAPTION},
        // Both: close, maximise, minimise, caption.
        {DW::kMaximizeBox | DW::kMinimizeBox, {w - 60, 10}, DW::HTMAXBUTTON},
        {DW::kMaximizeBox | DW::kMinimizeBox, {w - 97, 10}, DW::HTMINBUTTON},
        {DW::kMaximizeBox | DW::kMinimizeBox, {w - 144, 40}, DW::HTMINBUTTON},
        {DW::kMaximizeBox | DW::kMinimizeBox, {w - 145, 40}, DW::HTCAPTION},
        {DW::kMaximizeBox | DW::kMinimizeBox, {w - 60, 60}, DW::HTCLIENT},
        // Outside the window.
        {DW::kNoBoxes, {-1, 10}, DW::HTNOWHERE},
        {DW::kNoBoxes, {w, 10}, DW::HTNOWHERE},
        {DW::kNoBoxes, {10, 400}, DW::HTNOWHERE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DW::HitTest(c.point, size, c.boxes, DW::kCaptionHeight), c.expected)
            << "boxes " << c.boxes << " at " << c.point.x() << "," << c.point.y();
    }
}

TEST(DrawnWindowHitTest, ScreenPointsAreTakenRelativeToTheWindow) {
    Scene s;
    s.window = ShowWindow(s.owner, DW::kMaximizeBox, "hit", QRect(200, 150, 500, 300));
    const QPoint origin = s.window->geometry().topLeft();
    EXPECT_EQ(origin, QPoint(200, 150));
    EXPECT_EQ(s.window->HitTestScreen(origin + QPoint(500 - 10, 20)), DW::HTCLOSE);
    EXPECT_EQ(s.window->HitTestScreen(origin + QPoint(500 - 60, 20)), DW::HTMAXBUTTON);
    EXPECT_EQ(s.window->HitTestScreen(origin + QPoint(100, 20)), DW::HTCAPTION);
    EXPECT_EQ(s.window->HitTestScreen(origin + QPoint(100, 100)), DW::HTCLIENT);
    EXPECT_EQ(s.window->HitTestScreen(QPoint(10, 10)), DW::HTNOWHERE);
}

TEST(DrawnWindowLook, CaptionButtonsTurnHotUnderTheMouseAndIdleWhenItLeaves) {
    Scene s;
    s.window =
        ShowWindow(s.owner, DW::kMaximizeBox | DW::kMinimizeBox, "hot", QRect(100, 100, 400, 240));
    DrawnWindow& win = *s.window;
    const int w = win.width();
    const QRgb caption = DW::kCaptionColour, red = qRgb(255, 0, 0), light = qRgb(0xEF, 0xEF, 0xEF);

    // Idle: every button in the caption colour with a white glyph.
    QImage idle = win.grab().toImage();
    EXPECT_TRUE(Near(idle.pixel(w - 40, 6), caption));
    EXPECT_TRUE(Near(idle.pixel(w - 24, 24), qRgb(255, 255, 255)));   // centre of the cross
    EXPECT_TRUE(Near(idle.pixel(w - 78, 24), qRgb(255, 255, 255)));   // maximise frame
    EXPECT_TRUE(Near(idle.pixel(w - 120, 24), qRgb(255, 255, 255)));  // minimise bar
    EXPECT_EQ(win.HotButton(), DW::HTCLIENT);

    // Over close: red, glyph still white.
    QTest::mouseMove(&win, QPoint(w - 24, 40));
    ASSERT_TRUE(SpinUntil([&] { return win.HotButton() == DW::HTCLOSE; }));
    QImage hotClose = win.grab().toImage();
    EXPECT_TRUE(Near(hotClose.pixel(w - 40, 6), red));
    EXPECT_TRUE(Near(hotClose.pixel(w - 24, 24), qRgb(255, 255, 255)));
    EXPECT_TRUE(Near(hotClose.pixel(w - 70, 6), caption));

    // What reaches the screen is the same hot look.
    EXPECT_TRUE(SpinUntil([&] { return Near(ScreenImage(&win).pixel(w - 40, 6), red); }));

    // Over maximise: light grey with a black glyph; close is idle again.
    QTest::mouseMove(&win, QPoint(w - 60, 40));
    ASSERT_TRUE(SpinUntil([&] { return win.HotButton() == DW::HTMAXBUTTON; }));
    QImage hotMax = win.grab().toImage();
    EXPECT_TRUE(Near(hotMax.pixel(w - 90, 6), light));
    EXPECT_TRUE(Near(hotMax.pixel(w - 78, 24), qRgb(0, 0, 0)));
    EXPECT_TRUE(Near(hotMax.pixel(w - 40, 6), caption));

    // Over the plain caption nothing is hot.
    QTest::mouseMove(&win, QPoint(60, 24));
    ASSERT_TRUE(SpinUntil([&] { return win.HotButton() == DW::HTCLIENT; }));
    QImage back = win.grab().toImage();
    EXPECT_TRUE(Near(back.pixel(w - 90, 6), caption));
    EXPECT_TRUE(Near(back.pixel(w - 40, 6), caption));
}

TEST(DrawnWindowLook, TheMaximiseGlyphShowsTwoFramesWhileMaximised) {
    Scene s;
    s.window = ShowWindow(s.owner, DW::kMaximizeBox, "glyph", QRect(100, 100, 400, 240));
    s.window->Maximize();
    const int w = s.window->width();
    QImage img = s.window->grab().toImage();
    const QRgb white = qRgb(255, 255, 255);
    EXPECT_TRUE(Near(img.pixel(w - 72, 14), white));  // back frame, top left corner
    EXPECT_TRUE(Near(img.pixel(w - 62, 24), white));  // back frame, bottom right corner
    EXPECT_TRUE(Near(img.pixel(w - 78, 29), white));  // front frame, bottom left corner
    EXPECT_TRUE(Near(img.pixel(w - 78, 18), DW::kCaptionColour));  // no single 12x12 frame
}

TEST(DrawnWindowLook, ALongTitleEndsInAnEllipsisBeforeTheButtons) {
    struct Case {
        int boxes;
        std::string title;
        bool elided;
    } cases[] = {
        {DW::kNoBoxes, "设备检测", false},
        {DW::kNoBoxes,
         "这是一个非常非常长的窗口标题，用来检查标题在按钮之前以省略号结束 — a very long page "
         "window title that cannot fit",
         true},
        {DW::kMaximizeBox | DW::kMinimizeBox,
         "Another long title for a window that has all three caption buttons on it", true},
    };
    for (const Case& c : cases) {
        Scene s;
        s.window = ShowWindow(s.owner, c.boxes, c.title, QRect(50, 60, 420, 200));
        DrawnWindow& win = *s.window;
        const QRect titleRect = DW::TitleRect(win.width(), c.boxes);
        EXPECT_EQ(titleRect.left(), 24);
        EXPECT_EQ(titleRect.right() + 1,
                  DW::CaptionButtonRect(c.boxes & DW::kMinimizeBox ? DW::HTMINBUTTON : DW::HTCLOSE,
                                        win.width(), c.boxes)
                      .left());
        const QString shown = win.DisplayedTitle();
        const QString full = QString::fromStdString(c.title);
        if (c.elided) {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_LT(shown.size(), full.size());
            EXPECT_TRUE(full.startsWith(shown.left(shown.size() - 1)));
        } else {
            EXPECT_EQ(shown, full);
        }
        EXPECT_LE(QFontMetrics(CaptionFont(10)).horizontalAdvance(shown), titleRect.width());

        // On screen: white text reaches into the last quarter of the title rectangle when elided,
        // and nothing white lies between the title rectangle and the glyphs of the buttons.
        QImage img = win.grab().toImage();
        int rightmostWhite = -1;
        for (int x = 0; x < win.width(); ++x)
            for (int y = 0; y < DW::kCaptionHeight; ++y)
                if (Near(img.pixel(x, y), qRgb(255, 255, 255), 60) && x < titleRect.right() + 1)
                    rightmostWhite = std::max(rightmostWhite, x);
        ASSERT_GE(rightmostWhite, titleRect.left());
        if (c.elided) {
            EXPECT_GT(rightmostWhite, titleRect.left() + titleRect.width() * 3 / 4);
        }
        const int firstGlyph = titleRect.right() + 1 + 18;  // glyphs start 18 pixels into a button
        for (int x = titleRect.right() + 1; x < firstGlyph; ++x)
            for (int y = 0; y < DW::kCaptionHeight; ++y)
                ASSERT_TRUE(Near(img.pixel(x, y), DW::kCaptionColour)) << x << "," << y;
    }
}

TEST(DrawnWindowGeometry, MaximiseAndRestoreGiveBackTheExactGeometry) {
    enum class Via { kDoubleClick, kButton };
    for (Via via : {Via::kDoubleClick, Via::kButton}) {
        Scene s;
        const QRect before(130, 90, 510, 330);
        s.window = ShowWindow(s.owner, DW::kMaximizeBox, "maximise", before);
        DrawnWindow& win = *s.window;
        ASSERT_EQ(win.geometry(), before);
        const QRect screen = win.screen()->availableGeometry();

        auto toggle = [&] {
            if (via == Via::kDoubleClick)
                QTest::mouseDClick(&win, Qt::LeftButton, {}, QPoint(150, 24));
            else
                QTest::mouseClick(&win, Qt::LeftButton, {}, QPoint(win.width() - 72, 24));
        };
        toggle();
        ASSERT_TRUE(SpinUntil([&] { return win.geometry() == screen; }))
            << "maximised to " << win.geometry().x() << "," << win.geometry().y() << " "
            << win.width() << "x" << win.height();
        EXPECT_TRUE(win.IsMaximized());
        EXPECT_EQ(win.SavedGeometry(), before);
        // A maximised window stays put when its caption is dragged.
        QTest::mousePress(&win, Qt::LeftButton, {}, QPoint(300, 24));
        QTest::mouseMove(&win, QPoint(360, 80));
        QTest::mouseRelease(&win, Qt::LeftButton, {}, QPoint(360, 80));
        EXPECT_EQ(win.geometry(), screen);

        toggle();
        ASSERT_TRUE(SpinUntil([&] { return win.geometry() == before; }));
        EXPECT_FALSE(win.IsMaximized());
        // Twice more, to see that the saved geometry is taken afresh each time.
        win.move(170, 110);
        const QRect moved(170, 110, 510, 330);
        ASSERT_TRUE(SpinUntil([&] { return win.geometry() == moved; }));
        toggle();
        ASSERT_TRUE(SpinUntil([&] { return win.geometry() == screen; }));
        toggle();
        EXPECT_TRUE(SpinUntil([&] { return win.geometry() == moved; }));
    }
}

TEST(DrawnWindowGeometry, DraggingTheCaptionMovesAndTheBorderResizes) {
    Scene s;
    s.window = ShowWindow(s.owner, DW::kNoBoxes, "drag", QRect(100, 100, 400, 260));
    DrawnWindow& win = *s.window;

    // A drag on the caption moves the window with the mouse (no window manager needed).
    // (Test mouse positions are relative to the window, which moves with the first step.)
    QTest::mousePress(&win, Qt::LeftButton, {}, QPoint(120, 20));
    QTest::mouseMove(&win, QPoint(150, 40));  // 30, 20 on the screen
    ASSERT_TRUE(SpinUntil([&] { return win.pos() == QPoint(130, 120); }));
    QTest::mouseMove(&win, QPoint(150, 40));  // 60, 40 from where the drag began
    QTest::mouseRelease(&win, Qt::LeftButton, {}, QPoint(120, 20));
    EXPECT_TRUE(SpinUntil([&] { return win.pos() == QPoint(160, 140); }))
        << win.pos().x() << "," << win.pos().y();
    EXPECT_EQ(win.size(), QSize(400, 260));

    // The right border (over the client area) widens it; the bottom-left corner grows it down
    // and to the left.
    QWidget* target = win.childAt(QPoint(398, 150));
    ASSERT_NE(target, nullptr);
    QTest::mousePress(target, Qt::LeftButton, {}, target->mapFrom(&win, QPoint(398, 150)));
    QTest::mouseMove(target, target->mapFrom(&win, QPoint(438, 150)));
    QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFrom(&win, QPoint(438, 150)));
    EXPECT_TRUE(SpinUntil([&] { return win.geometry() == QRect(160, 140, 440, 260); }))
        << win.width() << "x" << win.height();

    target = win.childAt(QPoint(1, 258));
    ASSERT_NE(target, nullptr);
    QTest::mousePress(target, Qt::LeftButton, {}, target->mapFrom(&win, QPoint(1, 258)));
    QTest::mouseMove(target, target->mapFrom(&win, QPoint(-19, 288)));
    QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFrom(&win, QPoint(-19, 288)));
    EXPECT_TRUE(SpinUntil([&] { return win.geometry() == QRect(140, 140, 460, 290); }))
        << win.x() << "," << win.y() << " " << win.width() << "x" << win.height();

    // The client area follows: below the caption, the full width.
    EXPECT_EQ(win.ClientArea()->geometry(), QRect(0, 48, 460, 242));
    // The outline follows too: rounded corners cut away.
    EXPECT_FALSE(win.mask().contains(QPoint(0, 0)));
    EXPECT_FALSE(win.mask().contains(QPoint(459, 289)));
    EXPECT_TRUE(win.mask().contains(QPoint(230, 0)));
    EXPECT_TRUE(win.mask().contains(QPoint(0, 145)));
}

TEST(DrawnWindowOwner, MovesAndResizesArePostedAndTheCloseIsSentWithTheObject) {
    Scene s;
    s.window = ShowWindow(s.owner, DW::kNoBoxes, "notify", QRect(100, 100, 300, 200));
    DrawnWindow& win = *s.window;
    const platform::WindowHandle handle = win.Handle();
    ASSERT_NE(handle, 0u);
    // Other programs find it by class and title.
    EXPECT_EQ(platform::x11::FindWindow("CWINDOW", "notify"), handle);
    Spin(50);
    s.owner.notes.clear();

    win.move(140, 120);
    ASSERT_TRUE(SpinUntil([&] { return s.owner.Count(WM_CLIENT_CHILD_MOVED, handle) >= 1; }));
    s.owner.notes.clear();
    win.resize(360, 220);
    ASSERT_TRUE(SpinUntil([&] { return s.owner.Count(WM_CLIENT_CHILD_MOVED, handle) >= 1; }));
    // Posted, not sent: nothing arrives before the event loop runs.
    s.owner.notes.clear();
    win.move(150, 130);
    EXPECT_EQ(s.owner.Count(WM_CLIENT_CHILD_MOVED, handle), 0);
    ASSERT_TRUE(SpinUntil([&] { return s.owner.Count(WM_CLIENT_CHILD_MOVED, handle) >= 1; }));

    // Clicking the close button: the owner is told synchronously, with the object, while the
    // window still has its handle; afterwards the window is gone and the object remains.
    s.owner.notes.clear();
    QTest::mouseClick(&win, Qt::LeftButton, {}, QPoint(win.width() - 24, 24));
    ASSERT_EQ(s.owner.Count(WM_CLIENT_WINDOW_CLOSED, 0), 1);
    const OwnerWindow::Note& closed = s.owner.notes.back();
    EXPECT_EQ(closed.closed, &win);
    EXPECT_EQ(closed.handleAtClose, handle);
    EXPECT_EQ(win.Handle(), 0u);
    EXPECT_EQ(win.ShadowHandle(), 0u);
    EXPECT_FALSE(win.isVisible());
    Spin(50);

    // Created again: a live window once more, which can be closed once more.
    ASSERT_TRUE(win.Create(s.owner.widget(), "again", QSize(260, 180), QPoint(60, 70)));
    ASSERT_NE(win.Handle(), 0u);
    EXPECT_NE(win.ShadowHandle(), 0u);
    win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
    EXPECT_EQ(win.geometry(), QRect(60, 70, 260, 180));
    EXPECT_EQ(win.windowTitle(), QStringLiteral("again"));
    EXPECT_TRUE(
        SpinUntil([&] { return Near(ScreenImage(&win).pixel(100, 20), DW::kCaptionColour); }));
    const platform::WindowHandle second = win.Handle();
    s.owner.notes.clear();
    win.move(80, 90);
    ASSERT_TRUE(SpinUntil([&] { return s.owner.Count(WM_CLIENT_CHILD_MOVED, second) >= 1; }));
    win.close();
    EXPECT_EQ(s.owner.Count(WM_CLIENT_WINDOW_CLOSED, 0), 1);
    EXPECT_EQ(win.Handle(), 0u);

    // Destroy takes the window away without telling the owner, and Create works after it.
    ASSERT_TRUE(win.Create(s.owner.widget(), "third", QSize(200, 150), QPoint(10, 10)));
    win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
    s.owner.notes.clear();
    win.Destroy();
    EXPECT_EQ(win.Handle(), 0u);
    EXPECT_FALSE(win.isVisible());
    Spin(50);
    EXPECT_EQ(s.owner.Count(WM_CLIENT_WINDOW_CLOSED, 0), 0);
    ASSERT_TRUE(win.Create(s.owner.widget(), "fourth", QSize(200, 150), QPoint(10, 10)));
    win.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&win));
}

TEST(DrawnWindowShadow, FifteenRingsFadeOutwardsAndLeaveTheWindowClear) {
    const QSize size(200, 100);
    const QImage img = DW::ShadowImage(size, DW::kShadowColour);
    ASSERT_EQ(img.size(), QSize(230, 130));
    const int row = 65;
    // Inside the window nothing is drawn.
    EXPECT_EQ(qAlpha(img.pixel(15, row)), 0);
    EXPECT_EQ(qAlpha(img.pixel(115, row)), 0);
    // Outside, alpha grows from the outer edge towards the window.
    int previous = -1;
    for (int x = 0; x < 15; ++x) {
        const int a = qAlpha(img.pixel(x, row));
        EXPECT_GE(a, previous) << "x " << x;
        previous = a;
    }
    EXPECT_EQ(qAlpha(img.pixel(0, row)), 0);  // the last ring has alpha 8 / 15 = 0
    EXPECT_GT(qAlpha(img.pixel(14, row)), 40);
    EXPECT_LT(qAlpha(img.pixel(14, row)), 80);
    // The shadow colour, premultiplied by its alpha.
    const QRgb px = img.pixel(14, row);
    EXPECT_NEAR(qRed(px), 0x40 * qAlpha(px) / 255, 4);
    EXPECT_NEAR(qBlue(px), 0x40 * qAlpha(px) / 255, 4);
    // Symmetric on every side.
    EXPECT_EQ(qAlpha(img.pixel(229 - 14, row)), qAlpha(img.pixel(14, row)));
    EXPECT_EQ(qAlpha(img.pixel(115, 14)), qAlpha(img.pixel(14, row)));
    EXPECT_EQ(qAlpha(img.pixel(115, 129 - 14)), qAlpha(img.pixel(14, row)));
}

TEST(DrawnWindowShadow, TheShadowWindowSurroundsTheWindowAndFollowsIt) {
    Scene s;
    s.window = ShowWindow(s.owner, DW::kNoBoxes, "shadow", QRect(200, 200, 300, 200));
    DrawnWindow& win = *s.window;
    QWidget* shadow = win.ShadowWindow();
    ASSERT_NE(shadow, nullptr);
    EXPECT_TRUE(shadow->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(shadow->windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_EQ(shadow->geometry(), QRect(185, 185, 330, 230));
    win.setGeometry(250, 210, 320, 240);
    EXPECT_TRUE(SpinUntil([&] { return shadow->geometry() == QRect(235, 195, 350, 270); }));
    win.hide();
    EXPECT_FALSE(shadow->isVisible());
}

// A drawn window without an owner has nobody to tell of its moves: that is an error, shown in a
// box; a resize is no move and shows none.
TEST(DrawnWindowOwner, AMoveWithoutAnOwnerShowsTheErrorBox) {
    const std::string boxes = QDir::tempPath().toStdString() + "/pelta-drawn-boxes-" +
                              std::to_string(QCoreApplication::applicationPid()) + ".txt";
    std::remove(boxes.c_str());
    setenv("PELTA_MESSAGEBOX_LOG", boxes.c_str(), 1);
    platform::SetUnattended(true);
    const auto readBoxes = [&boxes] {
        QFile f(QString::fromStdString(boxes));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    };
    {
        DrawnWindow win(DW::kBackgroundColour, DW::kCaptionColour, DW::kShadowColour, true,
                        DW::kNoBoxes);
        ASSERT_TRUE(win.Create(nullptr, "alone", QSize(240, 160), QPoint(30, 30)));
        win.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
        Spin(50);
        std::remove(boxes.c_str());
        win.resize(260, 170);
        Spin(100);
        EXPECT_EQ(readBoxes(), "");
        win.move(80, 90);
        EXPECT_TRUE(SpinUntil([&] { return !readBoxes().empty(); }));
        EXPECT_EQ(readBoxes(), "错误！\t）：无父窗口！\n");
    }
    unsetenv("PELTA_MESSAGEBOX_LOG");
    std::remove(boxes.c_str());
}
