// The status area of the title strip (CPU, delay, loss, download, upload) and the small
// poor-network tip.
//
// How the main window uses it:
//   - paint handler: first PaintStatusArea(painter, width(), m_Quality, TitleFont()), which
//     fills the whole 26-pixel title strip with the title colour and draws the figures; then the
//     titles, the video column and the logo on top;
//   - WM_CLIENT_ROOM_QUALITY: copy the record (RoomQuality.h), then repaint the title strip and
//     call tip->SetDownload(m_Quality.download);
//   - creation: `new TipWindow(this)` (created hidden); on creation and on every resize
//     tip->setGeometry(TipWindowRect(height())). Whoever decides that the connection is poor
//     shows it with tip->show() and hides it again.
// StatusAreaLayout() gives the same rectangles and texts without painting, for tests.
#pragma once

#include <QFont>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "RoomQuality.h"
#include "common/Utils.h"

class QPainter;

// Height of the main window's title strip.
inline constexpr int kStatusStripHeight = 26;

struct StatusText {
    Rect rect;  // left, top, right, bottom in window coordinates
    std::string text;
};

// The texts of the status area for a strip `stripRight` pixels wide, from right to left: CPU,
// delay, loss (only when a loss figure is non-zero), download, upload. Each is drawn on one
// line, vertically centred in its rectangle.
std::vector<StatusText> StatusAreaLayout(const RoomQuality& quality, int stripRight);

// Where the main window's titles go on a strip `stripRight` pixels wide: from x 30 to 400, but
// never into the status texts (the leftmost of them for `quality`), 26 high.
Rect TitleTextRect(const RoomQuality& quality, int stripRight);

// The title font: "微软雅黑" (a CJK sans-serif where it is missing), 20-pixel cell, weight 600.
QFont TitleFont();

// Fills the title strip (full width, 26 high) with RGB(64, 76, 76) and draws the status texts
// in white with `font`.
void PaintStatusArea(QPainter& painter, int stripWidth, const RoomQuality& quality,
                     const QFont& font);

// "网络差: " + download × 3 / 8 (integer) + " KB/S": the download rate is a percentage of
// 300 kbit/s, so this is the rate in kilobytes per second.
std::string PoorNetworkTipText(std::int32_t download);

// Where the tip goes in a main window whose client area is `clientHeight` pixels high:
// 150 by 30 at (15, clientHeight - 70).
Rect TipWindowRect(int clientHeight);

// The poor-network tip: a child window (object name "TIPWINDOW"), background RGB(63, 69, 73),
// rounded corners (5 by 5 corner ellipse), created hidden.
class TipWindow : public QWidget {
public:
    explicit TipWindow(QWidget* parent, QFont font = TitleFont());

    void SetDownload(std::int32_t download);
    std::int32_t Download() const { return m_Download; }
    QString Text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QFont m_Font;
    std::int32_t m_Download = 0;
};
