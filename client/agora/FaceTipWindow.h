// The face tip: a small grey window with round corners, laid over the bottom of the local
// preview, that shows the verdict of the face and light detection in white text.
#pragma once

#include <QString>
#include <QWidget>

class FaceTipWindow : public QWidget {
public:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 32;
    static constexpr int kCornerEllipse = 16;  // width and height of the corner ellipse
    static constexpr int kBottomGap = 37;      // from the target's bottom to the tip's top

    // A child of `target` placed over its bottom, or a top-level window at (5, 5) when `target`
    // is null. Created hidden.
    explicit FaceTipWindow(QWidget* target);

    // Moves into `target` (null: top-level at (5, 5)) over its bottom and hides.
    void PlaceOver(QWidget* target);
    // Draws `text` and shows the window when hidden.
    void ShowText(const QString& text);
    const QString& Text() const { return m_Text; }

    // The tip's position inside a target of the given client size.
    static QPoint PositionIn(const QSize& targetClient);
    // The tip's font: "微软雅黑" 12 point when the system has it, else the sans-serif family.
    static QFont TipFont();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ApplyShape();

    QString m_Text;
};
