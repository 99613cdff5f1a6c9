#include "ShellResources.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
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
        const QString sans = QFontInfo(generic).family();
        // Our texts are Chinese: where the system's sans-serif family has no Chinese glyphs,
        // take its sans-serif family for Chinese (simplified forms first), so that the
        // measurements of a line hold for the characters actually drawn.
        const auto chinese = QFontDatabase::SimplifiedChinese;
        if (QFontDatabase::writingSystems(sans).contains(chinese)) return sans;
        const QStringList candidates = QFontDatabase::families(chinese);
        for (const QString& f : candidates)
            if (f.contains(QStringLiteral("Sans")) && f.endsWith(QStringLiteral(" SC"))) return f;
        for (const QString& f : candidates)
            if (f.contains(QStringLiteral("Sans"))) return f;
        return sans;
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
    // Height 20 is the character cell (ascent plus descent), as desktop fonts are measured; the
    // em size is what remains of it for the family at hand.
    static const int pixelSize = [] {
        QFont probe(ShellFontFamily());
        probe.setStyleHint(QFont::SansSerif);
        probe.setWeight(QFont::DemiBold);
        int size = kTitleCellHeight;
        for (; size > 8; --size) {
            probe.setPixelSize(size);
            if (QFontMetrics(probe).height() <= kTitleCellHeight) break;
        }
        return size;
    }();
    QFont font(ShellFontFamily());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::DemiBold);  // 600
    return font;
}
