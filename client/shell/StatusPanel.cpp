/*
 * Lays out and paints the title strip's status figures and draws the poor-network tip.
 * StatusAreaLayout places the rectangles from right to left, starting 600 pixels left of the
 * strip's right edge; PaintStatusArea and TitleTextRect both use it, so the titles and the figures
 * agree on where the figures sit. TipWindow keeps the download figure, repaints when it changes
 * and masks itself to a rounded rectangle on each resize.
 */
#include "StatusPanel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <algorithm>
#include <cstdio>

namespace {

const QColor kTitleStripColor(64, 76, 76);
const QColor kTipColor(63, 69, 73);

// snprintf truncates anything longer than 63 bytes and always null-terminates.
std::string Format(const char* format, int a) {
    char text[64];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

// The rectangle of `width` pixels directly to the left of `right`, as high as the strip.
Rect LeftOf(int right, int width) {
    // For example, LeftOf(500, 100) gives {400, 0, 500, 26}.
    return Rect{right - width, 0, right, kStatusStripHeight};
}

QRect ToQRect(const Rect& r) {
    // Rect's right and bottom are exclusive, while QRect's corner points are inclusive, so Rect{0,
    // 0, 100, 26} becomes a 100-by-26 QRect.
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

}  // namespace

std::vector<StatusText> StatusAreaLayout(const RoomQuality& quality, int stripRight) {
    std::vector<StatusText> texts;
    // Worked example with stripRight 1000: CPU covers 400–500, delay 300–400, loss 180–300 when
    // shown, then download 80–180 and upload -20–80; without loss, download covers 200–300 and
    // upload 100–200.
    Rect cpu{stripRight - 600, 0, stripRight - 500, kStatusStripHeight};
    texts.push_back({cpu, Format("CPU：%d %%", quality.cpu)});
    Rect delay = LeftOf(cpu.left, 100);
    texts.push_back({delay, Format("延迟：%d ms", quality.delay)});
    int next = delay.left;
    // The loss entry and its 120 pixels appear only when at least one loss figure is non-zero.
    if (quality.lossFirst != 0 || quality.lossSecond != 0) {
        char loss[64];
        std::snprintf(loss, sizeof loss, "丢包(%d, %d)", static_cast<int>(quality.lossFirst),
                      static_cast<int>(quality.lossSecond));
        Rect lossRect = LeftOf(next, 120);
        texts.push_back({lossRect, loss});
        next = lossRect.left;
    }
    Rect download = LeftOf(next, 100);
    texts.push_back({download, Format("下载：%d %%", quality.download)});
    Rect upload = LeftOf(download.left, 100);
    texts.push_back({upload, Format("上传：%d %%", quality.upload)});
    return texts;
}

Rect TitleTextRect(const RoomQuality& quality, int stripRight) {
    // Starts at 400 and moves left to the leftmost status rectangle. With stripRight 1000 and no
    // loss, upload's left edge gives 30–100; with loss, -20 is clamped by the max below to an
    // empty 30–30.
    int right = 400;
    for (const StatusText& item : StatusAreaLayout(quality, stripRight))
        right = std::min(right, item.rect.left);
    return Rect{30, 0, std::max(30, right), kStatusStripHeight};
}

QFont TitleFont() {
    QFont font;
    font.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("sans-serif")});
    font.setStyleHint(QFont::SansSerif);
    // A 20-pixel character cell: about 15 pixels of em for these faces.
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    return font;
}

void PaintStatusArea(QPainter& painter, int stripWidth, const RoomQuality& quality,
                     const QFont& font) {
    painter.save();
    painter.fillRect(QRect(0, 0, stripWidth, kStatusStripHeight), kTitleStripColor);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.setBackgroundMode(Qt::TransparentMode);
    for (const StatusText& item : StatusAreaLayout(quality, stripWidth)) {
        painter.drawText(ToQRect(item.rect), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QString::fromStdString(item.text));
    }
    painter.restore();
}

std::string PoorNetworkTipText(std::int32_t download) {
    // Widened before multiplying so that large int32 values cannot overflow; integer division
    // truncates, so a download of 100 gives 37.
    const long long kbPerSecond = static_cast<long long>(download) * 3 / 8;
    return "网络差: " + std::to_string(kbPerSecond) + " KB/S";
}

Rect TipWindowRect(int clientHeight) {
    // For example, clientHeight 600 gives {15, 530, 165, 560}.
    return Rect{15, clientHeight - 70, 15 + 150, clientHeight - 70 + 30};
}

TipWindow::TipWindow(QWidget* parent, QFont font) : QWidget(parent), m_Font(std::move(font)) {
    setObjectName(QStringLiteral("TIPWINDOW"));
    setCursor(Qt::ArrowCursor);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kTipColor);
    setPalette(pal);
    // Without a parent, the height is taken as 0, so the tip starts at y = -70.
    const Rect r = TipWindowRect(parent ? parent->height() : 0);
    setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
    hide();
}

void TipWindow::SetDownload(std::int32_t download) {
    // An unchanged figure skips the repaint.
    if (download == m_Download) return;
    m_Download = download;
    update();
}

QString TipWindow::Text() const {
    return QString::fromStdString(PoorNetworkTipText(m_Download));
}

void TipWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(m_Font);
    painter.setPen(Qt::white);
    painter.setBackgroundMode(Qt::TransparentMode);
    const QString text = Text();
    const QFontMetrics metrics(m_Font);
    // The text starts 5 pixels in, in a box sized from the font metrics of the text plus 10.
    const QRect extent(5, 5, metrics.horizontalAdvance(text) + 10, metrics.height() + 10);
    painter.drawText(extent, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

void TipWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 2.5, 2.5);
    // The mask depends on the size, so it is rebuilt on every resize; the rounded corners become a
    // polygon approximation.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}
