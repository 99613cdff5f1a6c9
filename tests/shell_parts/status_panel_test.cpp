// The status area of the title strip and the poor-network tip.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cstring>

#include "client/shell/RoomQuality.h"
#include "client/shell/StatusPanel.h"

namespace {

// The loss figures are cast to std::uint16_t, so 65535 is the largest loss a case can pass through
// unchanged.
RoomQuality Quality(int upload, int download, int lossFirst, int lossSecond, int delay, int cpu) {
    RoomQuality q;
    q.upload = upload;
    q.download = download;
    q.lossFirst = static_cast<std::uint16_t>(lossFirst);
    q.lossSecond = static_cast<std::uint16_t>(lossSecond);
    q.delay = delay;
    q.cpu = cpu;
    return q;
}

struct Expected {
    int left;
    int right;
    const char* text;
};

// Compares the items in order. ASSERT on the size stops before a short result is indexed. Every
// rectangle must cover the full strip height, 0 to 26, so only left, right and text differ between
// cases.
void ExpectLayout(const std::vector<StatusText>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].text);
        EXPECT_EQ(got[i].text, want[i].text);
        EXPECT_EQ(got[i].rect.left, want[i].left);
        EXPECT_EQ(got[i].rect.right, want[i].right);
        EXPECT_EQ(got[i].rect.top, 0);
        EXPECT_EQ(got[i].rect.bottom, 26);
    }
}

// Checks the half-open columns [left, right) on every row, clamped to the image, so a range past
// either edge is cut rather than read outside it. Only exact white counts, not antialiased edges.
bool HasWhitePixel(const QImage& image, int left, int right) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = std::max(0, left); x < std::min(image.width(), right); ++x)
            if (image.pixelColor(x, y) == QColor(Qt::white)) return true;
    return false;
}

}  // namespace

// The report is copied raw onto a RoomQuality, so its first 72 bytes must place upload at 0,
// lossFirst at 4, download at 16, lossSecond at 22, delay at 52 and cpu at 68. The final memcmp
// also requires bytes such as the one at offset 10 to survive the copy.
TEST(RoomQualityRecord, ReadsTheFiguresFromTheirOffsetsInA72ByteReport) {
    unsigned char report[72] = {};
    auto put32 = [&](size_t offset, std::int32_t v) { std::memcpy(report + offset, &v, 4); };
    auto put16 = [&](size_t offset, std::uint16_t v) { std::memcpy(report + offset, &v, 2); };
    put32(0, 87);
    put16(4, 3);
    put32(16, 64);
    put16(22, 9);
    put32(52, 120);
    put32(68, 35);
    report[10] = 0x5a;  // a byte that is carried but not shown
    RoomQuality q;
    std::memcpy(&q, report, sizeof report);
    EXPECT_EQ(q.upload, 87);
    EXPECT_EQ(q.lossFirst, 3);
    EXPECT_EQ(q.download, 64);
    EXPECT_EQ(q.lossSecond, 9);
    EXPECT_EQ(q.delay, 120);
    EXPECT_EQ(q.cpu, 35);
    EXPECT_EQ(std::memcmp(&q, report, sizeof report), 0);
}

// Each figure gets a 100-pixel box, laid out leftwards from right − 500; the loss text gets 120
// pixels. For example, 1366 − 500 = 866 puts CPU at 766–866.
TEST(StatusArea, PlacesTheFiguresFromTheRightAndLeavesOutLossWhenBothFiguresAreZero) {
    const int right = 1366;
    // No loss: download and upload sit right beside the delay.
    ExpectLayout(StatusAreaLayout(Quality(87, 64, 0, 0, 120, 35), right),
                 {{766, 866, "CPU：35 %"},
                  {666, 766, "延迟：120 ms"},
                  {566, 666, "下载：64 %"},
                  {466, 566, "上传：87 %"}});
    // Either loss figure alone brings the loss text in and moves the rates 120 px left.
    ExpectLayout(StatusAreaLayout(Quality(87, 64, 3, 0, 120, 35), right),
                 {{766, 866, "CPU：35 %"},
                  {666, 766, "延迟：120 ms"},
                  {546, 666, "丢包(3, 0)"},
                  {446, 546, "下载：64 %"},
                  {346, 446, "上传：87 %"}});
    // lossSecond alone still brings in the loss text. At 800 px the boxes run into negative x,
    // because the layout does not clamp them.
    ExpectLayout(StatusAreaLayout(Quality(0, 0, 0, 65535, 0, 0), 800),
                 {{200, 300, "CPU：0 %"},
                  {100, 200, "延迟：0 ms"},
                  {-20, 100, "丢包(0, 65535)"},
                  {-120, -20, "下载：0 %"},
                  {-220, -120, "上传：0 %"}});
    // Negative figures are written as they are.
    EXPECT_EQ(StatusAreaLayout(Quality(-5, 0, 0, 0, -1, 0), right)[1].text, "延迟：-1 ms");
}

// The image starts black, so any pixel left black shows where nothing was painted. At width 1200
// the boxes are CPU 600–700, delay 500–600, download 400–500 and upload 300–400.
TEST(StatusArea, PaintsTheStripInTheTitleColourWithWhiteTextsOnlyWhereTheyBelong) {
    const int width = 1200;
    auto paint = [&](const RoomQuality& q) {
        QImage image(width, 40, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        PaintStatusArea(painter, width, q, TitleFont());
        painter.end();
        return image;
    };
    const QImage noLoss = paint(Quality(87, 64, 0, 0, 120, 35));
    // The strip is 26 pixels high, full width, and nothing is drawn below it.
    EXPECT_EQ(noLoss.pixelColor(2, 2), QColor(64, 76, 76));
    EXPECT_EQ(noLoss.pixelColor(width - 3, 24), QColor(64, 76, 76));
    EXPECT_EQ(noLoss.pixelColor(2, 30), QColor(Qt::black));
    // Text in the CPU, delay, download and upload rectangles; none left of the upload text.
    EXPECT_TRUE(HasWhitePixel(noLoss, width - 600, width - 500));
    EXPECT_TRUE(HasWhitePixel(noLoss, width - 700, width - 600));
    EXPECT_TRUE(HasWhitePixel(noLoss, width - 800, width - 700));
    EXPECT_TRUE(HasWhitePixel(noLoss, width - 900, width - 800));
    EXPECT_FALSE(HasWhitePixel(noLoss, 0, width - 900));

    // With loss, the rates shift 120 px left: CPU 600–700, delay 500–600, loss 380–500, download
    // 280–380, upload 180–280.
    const QImage withLoss = paint(Quality(87, 64, 2, 1, 120, 35));
    EXPECT_TRUE(HasWhitePixel(withLoss, width - 1020, width - 920));
    EXPECT_FALSE(HasWhitePixel(withLoss, 0, width - 1020));
}

// The titles have the strip from x 30 up to 400, less whatever the status texts need on a
// narrow window.
TEST(StatusArea, TheTitlesEndWhereTheFiguresBegin) {
    // The title's right edge is the upload box's left edge, clamped to 30–400. For example, 1250 −
    // 900 = 350; with loss, 1250 − 1020 = 230; and 900 − 1020 is below 30, so it gives 30.
    struct Case {
        int stripRight;
        bool loss;
        int titleRight;
    } cases[] = {
        {1916, false, 400}, {1300, false, 400}, {1250, false, 350},
        {1250, true, 230},  {1000, false, 100}, {900, true, 30},
    };
    for (const Case& c : cases) {
        const Rect r = TitleTextRect(Quality(1, 2, c.loss ? 3 : 0, 0, 4, 5), c.stripRight);
        EXPECT_EQ(r.left, 30) << c.stripRight;
        EXPECT_EQ(r.top, 0) << c.stripRight;
        EXPECT_EQ(r.right, c.titleRight) << c.stripRight << (c.loss ? " loss" : "");
        EXPECT_EQ(r.bottom, 26) << c.stripRight;
    }
}

// Every case matches download × 3 / 8 with the fraction dropped: 40 → 15, 100 → 37, 7 → 2. The tip
// sits 70 px above the given height (768 → 698), at x 15, and is 150 × 30.
TEST(PoorNetworkTip, ShowsTheDownloadRateInKilobytesPerSecond) {
    struct Case {
        std::int32_t download;
        const char* text;
    };
    for (const Case& c : {Case{40, "网络差: 15 KB/S"}, Case{0, "网络差: 0 KB/S"},
                          Case{100, "网络差: 37 KB/S"}, Case{7, "网络差: 2 KB/S"}}) {
        EXPECT_EQ(PoorNetworkTipText(c.download), c.text);
    }
    const Rect r = TipWindowRect(768);
    EXPECT_EQ(r.left, 15);
    EXPECT_EQ(r.top, 698);
    EXPECT_EQ(r.right - r.left, 150);
    EXPECT_EQ(r.bottom - r.top, 30);
}

// The tip stays hidden after its owner is shown until show() is called. Its geometry follows the
// TipWindowRect rule for the owner's height: 700 − 70 = 630.
TEST(PoorNetworkTip, IsAHiddenRoundedChildThatPaintsItsTextOnItsBackground) {
    QWidget owner;
    owner.resize(1024, 700);
    auto* tip = new TipWindow(&owner);
    owner.show();
    EXPECT_EQ(tip->objectName(), QStringLiteral("TIPWINDOW"));
    EXPECT_EQ(tip->parentWidget(), &owner);
    EXPECT_FALSE(tip->isVisible());
    EXPECT_EQ(tip->geometry(), QRect(15, 630, 150, 30));

    tip->SetDownload(40);
    EXPECT_EQ(tip->Text(), QStringLiteral("网络差: 15 KB/S"));
    tip->show();
    const QImage image = tip->grab().toImage();
    ASSERT_EQ(image.size(), QSize(150, 30));
    // Background colour away from the text, white text near (5, 5), corners cut off.
    EXPECT_EQ(image.pixelColor(145, 27), QColor(63, 69, 73));
    // The copy covers the whole image. White is searched in columns 5 to 139 on every row.
    EXPECT_TRUE(HasWhitePixel(image.copy(0, 0, 150, 30), 5, 140));
    // The mask cuts off the corner pixel but keeps the centre, which shows the outline is rounded
    // rather than a plain rectangle.
    EXPECT_FALSE(tip->mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(tip->mask().contains(QPoint(75, 15)));
}
