// Shows the shell parts the way the main window uses them, for looking at them: a title strip
// with the status area, the poor-network tip, and the download dialog for the address given as
// the first argument (none: no dialog). With a second argument it saves a picture of the title
// strip there and quits after a few seconds.
#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include "client/shell/DownloadDialog.h"
#include "client/shell/StatusPanel.h"

namespace {
class Strip : public QWidget {
public:
    Strip() {
        m_Quality.upload = 87;
        m_Quality.download = 40;
        m_Quality.lossFirst = 3;
        m_Quality.lossSecond = 1;
        m_Quality.delay = 120;
        m_Quality.cpu = 35;
        resize(1280, 400);
        m_Tip = new TipWindow(this);
        m_Tip->SetDownload(m_Quality.download);
        m_Tip->show();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(230, 230, 230));
        PaintStatusArea(p, width(), m_Quality, TitleFont());
        RoomQuality noLoss = m_Quality;
        noLoss.lossFirst = noLoss.lossSecond = 0;
        p.translate(0, 40);
        PaintStatusArea(p, width(), noLoss, TitleFont());
    }
    void resizeEvent(QResizeEvent*) override {
        const Rect r = TipWindowRect(height());
        m_Tip->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }

private:
    RoomQuality m_Quality;
    TipWindow* m_Tip;
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Strip strip;
    strip.move(0, 0);
    strip.show();
    if (argc > 2) {
        QTimer::singleShot(6000, [&] {
            strip.grab().save(QString::fromLocal8Bit(argv[2]));
            QApplication::exit(0);
        });
    }
    if (argc > 1) {
        QTimer::singleShot(300, [&] {
            DownloadOptions options = DefaultDownloadOptions();
            options.opener = [](const std::string&) { return true; };
            SetDownloadOptions(options);
            ShowDownloadDialog(&strip, argv[1]);
        });
    }
    return app.exec();
}
