/*
 * A small frameless tip box that shows one line of white text on a grey rounded rectangle. With a
 * target widget it becomes a child placed near the target's bottom edge. Without one it becomes
 * its own tool window at (5, 5) that takes no focus. Placing leaves it hidden, and ShowText stores
 * the text, then shows and raises it.
 */
#include "FaceTipWindow.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include "platform/gui/Window.h"

namespace {

const QString kPreferredFamily = QStringLiteral("微软雅黑");
const QColor kBackground(164, 164, 164);

QString TipFontFamily() {
    // The family is chosen once per process. It is the preferred family if installed (matched
    // ignoring case), otherwise whatever the generic sans-serif resolves to.
    static const QString family = [] {
        if (QFontDatabase::families().contains(kPreferredFamily, Qt::CaseInsensitive))
            return kPreferredFamily;
        QFont generic;
        generic.setStyleHint(QFont::SansSerif);
        generic.setFamilies({QStringLiteral("sans-serif")});
        return QFontInfo(generic).family();
    }();
    return family;
}

}  // namespace

FaceTipWindow::FaceTipWindow(QWidget* target) : QWidget(nullptr) {
    setObjectName(QStringLiteral("FACE_TOOLTIP"));
    setAttribute(Qt::WA_NativeWindow);  // stays above the video drawn into the target
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_OpaquePaintEvent);
    PlaceOver(target);
    platform::gui::SetWindowClass(this, "FACE_TOOLTIP");
}

QPoint FaceTipWindow::PositionIn(const QSize& targetClient) {
    // Centres the tip horizontally, with its top kBottomGap above the bottom edge. With a tip
    // width of 300 on an 800-wide target, x is 250.
    return QPoint((targetClient.width() - kWidth) / 2, targetClient.height() - kBottomGap);
}

QFont FaceTipWindow::TipFont() {
    QFont font(TipFontFamily());
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(12);
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    return font;
}

void FaceTipWindow::PlaceOver(QWidget* target) {
    // The widget is hidden first and stays hidden until ShowText, whatever parent it ends up with.
    hide();
    if (target) {
        if (parentWidget() != target) setParent(target, Qt::Widget);
        move(PositionIn(target->size()));
    } else {
        // The widget is detached with window flags when it still has a parent or is not a window.
        // An existing top-level window only gets its flags reset.
        if (parentWidget() || !isWindow()) {
            setParent(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::Tool |
                                   Qt::WindowDoesNotAcceptFocus);
        } else {
            setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::Tool |
                           Qt::WindowDoesNotAcceptFocus);
        }
        move(5, 5);
    }
    resize(kWidth, kHeight);
    // The mask is rebuilt after every resize so the rounded outline always matches the widget
    // size.
    ApplyShape();
    if (target) raise();
}

void FaceTipWindow::ApplyShape() {
    QPainterPath path;
    // addRoundedRect takes radii, so each radius is half of kCornerEllipse.
    path.addRoundedRect(QRectF(0, 0, kWidth, kHeight), kCornerEllipse / 2.0, kCornerEllipse / 2.0);
    // Pixels outside the rounded polygon are masked off, so the corners show what lies beneath.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void FaceTipWindow::ShowText(const QString& text) {
    m_Text = text;
    update();
    // The widget is shown only when hidden, but raised on every call to stay above its siblings.
    if (isHidden()) show();
    raise();
}

void FaceTipWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = TipFont();
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Text wider than the widget is cut at the right with an ellipsis, so it always fits on one
    // line.
    const QString shown = QFontMetrics(font).elidedText(m_Text, Qt::ElideRight, width());
    painter.drawText(rect(), Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}
