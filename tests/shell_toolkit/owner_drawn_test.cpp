#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWebEngineView>
#include <memory>

#include "client/shell/AppMessages.h"
#include "client/shell/OwnerDrawn.h"
#include "client/shell/ShellResources.h"
#include "support.h"

// After Qt: Xlib's macros must not meet Qt's headers.
#include <X11/Xlib.h>

namespace {

struct Colours {
    int background = 0;  // pixels of the background colour
    int red = 0;         // pure red text pixels
    int white = 0;       // (250, 250, 250) text pixels
};

Colours Count(const QImage& img, QColor background) {
    Colours c;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            if (Near(p, background.rgb())) ++c.background;
            if (Near(p, qRgb(255, 0, 0), 2)) ++c.red;
            if (Near(p, qRgb(250, 250, 250), 2)) ++c.white;
        }
    }
    return c;
}

// Paints into a window the way a media engine does: straight to the X server.
void RendererFill(platform::WindowHandle window, int width, int height, unsigned long rgb) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    GC gc = XCreateGC(d, static_cast<Window>(window), 0, nullptr);
    XSetForeground(d, gc, rgb);
    XFillRectangle(d, static_cast<Window>(window), gc, 0, 0, width, height);
    XFreeGC(d, gc);
    XSync(d, False);
    XCloseDisplay(d);
}

}  // namespace

TEST(OwnerDrawnTextButton, ColoursFollowHoverAndAlert) {
    QWidget strip;
    strip.setGeometry(0, 0, 300, 60);
    auto* button = new TextButton(IDC_BTN_RECORD, QStringLiteral("录制"), &strip);
    button->setGeometry(100, 2, 60, 22);
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    EXPECT_EQ(button->objectName(), QStringLiteral("1100"));
    EXPECT_EQ(button->property("controlId").toInt(), 1100);
    // Height 20 is the character cell: a line fits the 22-pixel button.
    EXPECT_LE(QFontMetrics(button->font()).height(), 20);
    EXPECT_GE(QFontMetrics(button->font()).height(), 17);
    EXPECT_EQ(button->font().weight(), QFont::DemiBold);

    struct Case {
        bool hovered, alert;
        QColor background;
        bool redText;
    } cases[] = {
        {false, false, QColor(64, 76, 76), false},
        {true, false, QColor(50, 50, 50), true},
        {false, true, QColor(64, 76, 76), true},
        {true, true, QColor(50, 50, 50), true},
    };
    for (const Case& c : cases) {
        button->SetHovered(c.hovered);
        button->setAlert(c.alert);
        const Colours seen = Count(button->grab().toImage(), c.background);
        const std::string what =
            std::string(c.hovered ? "hovered" : "idle") + (c.alert ? ", alert" : "");
        EXPECT_GT(seen.background, 60 * 22 / 2) << what;
        if (c.redText) {
            EXPECT_GT(seen.red, 15) << what;
            EXPECT_EQ(seen.white, 0) << what;
        } else {
            EXPECT_GT(seen.white, 15) << what;
            EXPECT_EQ(seen.red, 0) << what;
        }
    }

    // The longest caption, the recording button's, fits its 200 pixels.
    EXPECT_LE(
        QFontMetrics(button->font()).horizontalAdvance(QStringLiteral("录制中(10:59:59)点击结束")),
        200);

    // The real mouse: entering marks the button, leaving clears it.
    button->SetHovered(false);
    button->setAlert(false);
    QTest::mouseMove(&strip, QPoint(20, 40));
    QTest::mouseMove(button, QPoint(30, 11));
    ASSERT_TRUE(SpinUntil([&] { return button->IsHovered(); }));
    EXPECT_TRUE(SpinUntil([&] {
        return Count(ScreenImage(&strip).copy(button->geometry()), QColor(50, 50, 50)).red > 15;
    }));
    QTest::mouseMove(&strip, QPoint(20, 40));
    ASSERT_TRUE(SpinUntil([&] { return !button->IsHovered(); }));
}

TEST(OwnerDrawnImageButton, TheImageIsStretchedTwoPixelsInOnTheButtonColour) {
    QWidget strip;
    strip.setGeometry(0, 0, 120, 40);
    auto* button = new ImageButton(IDC_BTN_CLOSE, &strip);
    button->setGeometry(10, 2, 22, 22);
    button->setImage(ShellBitmap(IDB_CLOSE));
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    EXPECT_EQ(button->objectName(), QStringLiteral("1202"));

    for (bool hovered : {false, true}) {
        button->SetHovered(hovered);
        const QColor bg = hovered ? QColor(50, 50, 50) : QColor(64, 76, 76);
        const QImage img = button->grab().toImage();
        // The 2-pixel frame stays the button colour; the cross crosses the middle.
        for (int i = 0; i < 22; ++i) {
            EXPECT_TRUE(Near(img.pixel(i, 0), bg.rgb()));
            EXPECT_TRUE(Near(img.pixel(0, i), bg.rgb()));
            EXPECT_TRUE(Near(img.pixel(i, 21), bg.rgb()));
            EXPECT_TRUE(Near(img.pixel(21, i), bg.rgb()));
        }
        EXPECT_GT(qGray(img.pixel(11, 11)), 200);
        EXPECT_TRUE(Near(img.pixel(11, 4), bg.rgb(), 8));
    }
}

TEST(OwnerDrawnResources, TheBitmapsAreBuiltIn) {
    EXPECT_EQ(ShellBitmap(IDB_VIDEO_PLACEHOLDER).size(), QSize(320, 240));
    for (int id : {IDB_CLOSE, IDB_MAXIMIZE, IDB_MINIMIZE, IDB_LOGO, IDB_RESTORE})
        EXPECT_EQ(ShellBitmap(id).size(), QSize(22, 22)) << id;
    EXPECT_TRUE(ShellBitmap(102).isNull());
    // The caption font is the preferred family where it exists, a sans-serif one otherwise,
    // and it renders Chinese text.
    const QFont font = CaptionFont(10);
    EXPECT_EQ(font.pointSizeF(), 10.0);
    EXPECT_FALSE(ShellFontFamily().isEmpty());
    EXPECT_GT(QFontMetrics(font).horizontalAdvance(QStringLiteral("设备检测")), 20);
}

TEST(OwnerDrawnVideoWindow, PlaceholderOnlyWhileStaleAndTheRendererKeepsTheWindowOtherwise) {
    // Alone, and beside a browser as in the main window (Qt then composes the window with
    // OpenGL, which leaves native children to themselves).
    for (bool withBrowser : {false, true}) {
        SCOPED_TRACE(withBrowser ? "beside a browser" : "alone");
        QWidget parent;
        parent.setGeometry(0, 0, 520, 400);
        auto* button = new TextButton(IDC_BTN_SETTING, QStringLiteral("设置"), &parent);
        button->setGeometry(10, 2, 60, 22);
        if (withBrowser) {
            auto* view = new QWebEngineView(&parent);
            view->setGeometry(0, 220, 520, 180);
            view->setHtml(QStringLiteral("<body style='background:#fff'>page</body>"));
        }
        auto* video = new VideoWindow(1, &parent);
        video->setGeometry(260, 28, 240, 180);
        EXPECT_EQ(video->UserData(), 1001);
        EXPECT_TRUE(video->isStale());
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
        const platform::WindowHandle handle = video->Handle();
        ASSERT_NE(handle, 0u);
        EXPECT_EQ(handle, static_cast<platform::WindowHandle>(video->effectiveWinId()));
        EXPECT_NE(handle, static_cast<platform::WindowHandle>(parent.winId()));
        // The video window's siblings stay ordinary widgets, painted with their window.
        EXPECT_FALSE(button->testAttribute(Qt::WA_NativeWindow));
        EXPECT_TRUE(SpinUntil([&] {
            return Count(ScreenImage(&parent).copy(button->geometry()), QColor(64, 76, 76))
                       .background > 60 * 22 / 2;
        }));

        const QImage expected =
            ShellBitmap(IDB_VIDEO_PLACEHOLDER)
                .scaled(240, 180, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .toImage();
        auto showsPlaceholder = [&](const QImage& img) {
            int same = 0;
            for (QPoint p : {QPoint(10, 10), QPoint(120, 90), QPoint(100, 85), QPoint(200, 170),
                             QPoint(60, 120)})
                if (Near(img.pixel(p), expected.pixel(p), 12)) ++same;
            return same == 5;
        };
        // Stale: the grabbed widget and the screen both show the placeholder.
        EXPECT_TRUE(showsPlaceholder(video->grab().toImage()));
        ASSERT_TRUE(SpinUntil([&] { return showsPlaceholder(ScreenImage(video)); }));

        // Live: a renderer draws green into the window; repaints of the window and its parent
        // do not paint over it.
        video->setStale(false);
        EXPECT_FALSE(video->isStale());
        Spin(50);
        RendererFill(handle, 240, 180, 0x00C000);
        video->update();
        parent.update();
        video->repaint();
        parent.repaint();
        Spin(200);
        const QImage live = ScreenImage(video);
        EXPECT_TRUE(Near(live.pixel(10, 10), qRgb(0, 0xC0, 0)));
        EXPECT_TRUE(Near(live.pixel(120, 90), qRgb(0, 0xC0, 0)));
        EXPECT_TRUE(Near(live.pixel(239, 179), qRgb(0, 0xC0, 0)));

        // Stale again: the placeholder comes back over the last frame.
        video->setStale(true);
        EXPECT_TRUE(SpinUntil([&] { return showsPlaceholder(ScreenImage(video)); }));
    }
}
