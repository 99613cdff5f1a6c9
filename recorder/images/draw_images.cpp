// Draws the recorder's images into the current folder (they are kept in the source tree and
// compiled in as Qt resources; run this again after changing a picture):
//   calyx_draw_images  ->  121.png 122.png 123.png 124.png 125.png 118.png
//
// 121 button face, not recording   24 x 24: a red record dot on a dark rounded key
// 122 button face, recording       32 x 32: a white stop square on a red disc
// 123 button background, right edge 48 x 48: dark slate, read from the square at 32,32 size 8
// 124 strip and recording backdrop 32 x 32: pale blue-grey, read from the square at 16,16 size 8
// 125 bar background               104 x 25: dark slate with a light top line
// 118 tray icon                    32 x 32: the record dot on a dark rounded key
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

QImage Blank(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void Key(QPainter& p, QRectF r, qreal radius) {
    QLinearGradient body(r.topLeft(), r.bottomLeft());
    body.setColorAt(0, QColor(0x4a, 0x55, 0x68));
    body.setColorAt(1, QColor(0x1e, 0x24, 0x30));
    p.setPen(QPen(QColor(0x12, 0x16, 0x1e), 1));
    p.setBrush(body);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

void RecordDot(QPainter& p, QPointF centre, qreal radius) {
    QRadialGradient dot(centre - QPointF(radius * 0.35, radius * 0.35), radius * 1.4);
    dot.setColorAt(0, QColor(0xff, 0x8a, 0x8f));
    dot.setColorAt(0.45, QColor(0xf0, 0x3a, 0x4a));
    dot.setColorAt(1, QColor(0xa8, 0x10, 0x24));
    p.setPen(QPen(QColor(0x6e, 0x08, 0x14), 1));
    p.setBrush(dot);
    p.drawEllipse(centre, radius, radius);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 110));
    p.drawEllipse(centre - QPointF(radius * 0.38, radius * 0.42), radius * 0.3, radius * 0.22);
}

QImage ButtonIdle() {
    QImage image = Blank(24, 24);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Key(p, QRectF(0, 0, 24, 24), 5);
    RecordDot(p, QPointF(12, 12), 6.5);
    return image;
}

QImage ButtonRecording() {
    QImage image = Blank(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient disc(QPointF(12, 11), 22);
    disc.setColorAt(0, QColor(0xff, 0x6b, 0x78));
    disc.setColorAt(1, QColor(0xc4, 0x14, 0x2c));
    p.setPen(QPen(QColor(0x7a, 0x0a, 0x18), 1.2));
    p.setBrush(disc);
    p.drawEllipse(QRectF(1, 1, 30, 30));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xfa, 0xfa, 0xfc));
    p.drawRoundedRect(QRectF(10.5, 10.5, 11, 11), 2, 2);
    return image;
}

QImage Slate(int width, int height) {
    QImage image = Blank(width, height);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, height);
    g.setColorAt(0, QColor(0x3b, 0x45, 0x57));
    g.setColorAt(1, QColor(0x22, 0x29, 0x35));
    p.fillRect(image.rect(), g);
    return image;
}

QImage StripBackdrop() {
    QImage image = Blank(32, 32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, 32);
    g.setColorAt(0, QColor(0xf6, 0xf8, 0xfd));
    g.setColorAt(1, QColor(0xd9, 0xe0, 0xef));
    p.fillRect(image.rect(), g);
    return image;
}

QImage BarBackground() {
    QImage image = Slate(104, 25);
    QPainter p(&image);
    p.setPen(QColor(0x6a, 0x76, 0x8c));
    p.drawLine(0, 0, 103, 0);
    p.setPen(QColor(0x10, 0x14, 0x1b));
    p.drawLine(0, 24, 103, 24);
    return image;
}

QImage TrayIcon() {
    QImage image = Blank(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Key(p, QRectF(1, 1, 30, 30), 7);
    RecordDot(p, QPointF(16, 16), 8.5);
    return image;
}

bool Save(const QImage& image, const char* name) {
    if (image.save(name, "PNG")) return true;
    std::fprintf(stderr, "cannot write %s\n", name);
    return false;
}

}  // namespace

int main() {
    bool ok = Save(ButtonIdle(), "121.png") && Save(ButtonRecording(), "122.png") &&
              Save(Slate(48, 48), "123.png") && Save(StripBackdrop(), "124.png") &&
              Save(BarBackground(), "125.png") && Save(TrayIcon(), "118.png");
    return ok ? 0 : 1;
}
