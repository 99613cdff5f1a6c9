/*
 * Loads the bar's five pictures from Qt resources named by numeric id and reports whether all were
 * found; Free drops them by resetting every image to an empty one.
 */
#include "BarImages.h"

#include "RecorderProtocol.h"

namespace calyx {
namespace {

QImage LoadImage(int id) {
    // The resource path is built from the id: an id of 7 gives ":/calyx/7.png".
    return QImage(QStringLiteral(":/calyx/%1.png").arg(id));
}

}  // namespace

bool BarImages::Load() {
    buttonIdle = LoadImage(IDB_BUTTON_IDLE);
    buttonRecording = LoadImage(IDB_BUTTON_RECORDING);
    buttonBack = LoadImage(IDB_BUTTON_BACK);
    stripBack = LoadImage(IDB_STRIP_BACK);
    barBack = LoadImage(IDB_BAR_BACK);
    // All five are loaded even when an earlier one is missing, so every image that exists can
    // still be drawn.
    return !buttonIdle.isNull() && !buttonRecording.isNull() && !buttonBack.isNull() &&
           !stripBack.isNull() && !barBack.isNull();
}

void BarImages::Free() {
    *this = BarImages();
}

}  // namespace calyx
