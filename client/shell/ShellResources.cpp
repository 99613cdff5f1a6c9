#include "ShellResources.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <map>
#include <mutex>

// Resources of a static library are registered by hand; the linker would otherwise drop them.
static void RegisterShellResources() {
    Q_INIT_RESOURCE(shell_resources);
}

namespace {

const QString kPreferredFamily = QStringLiteral("微软雅黑");

}  // namespace

QPixmap ShellBitmap(int id) {
    static std::once_flag registered;
    std::call_once(registered, RegisterShellResources);
    // Kept for the life of the process; never destroyed after the application object.
    static auto* cache = new std::map<int, QPixmap>;
    auto it = cache->find(id);
    if (it != cache->end()) return it->second;
    QPixmap pixmap(QStringLiteral(":/shell/%1.png").arg(id));
    if (pixmap.isNull()) return pixmap;
    cache->emplace(id, pixmap);
    return pixmap;
}

QString ShellFontFamily() {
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

QFont CaptionFont(qreal points) {
    QFont font(ShellFontFamily());
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    return font;
}

QFont ShellTitleFont() {
    QFont font(ShellFontFamily());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);  // 600
    return font;
}
