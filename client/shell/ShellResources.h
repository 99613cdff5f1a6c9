// The shell's bitmaps and fonts: the images compiled into the program and the "微软雅黑" font
// helpers with their fallback to the generic sans-serif family.
#pragma once

#include <QFont>
#include <QPixmap>
#include <QString>

enum ShellBitmapId : int {
    IDB_VIDEO_PLACEHOLDER = 101,  // 320 by 240
    IDB_CLOSE = 104,              // 22 by 22 from here on
    IDB_MAXIMIZE = 105,
    IDB_MINIMIZE = 106,
    IDB_LOGO = 107,
    IDB_RESTORE = 108,
    IDI_PELTA = 109,  // the program icon, 128 by 128 (the pages' logo)
};

// The bitmap with that id, loaded once (GUI thread only). A null pixmap for an unknown id.
QPixmap ShellBitmap(int id);

// "微软雅黑" when the system has it, otherwise the family the system uses for sans-serif (for
// Chinese text, when its general sans-serif family has no Chinese glyphs).
QString ShellFontFamily();

// The drawn windows' caption font: the family above at `points` points, regular.
QFont CaptionFont(qreal points = 10);

// The title font of the main window and its text buttons: height 20 (the character cell, so
// a line of it is at most 20 pixels high), weight 600.
constexpr int kTitleCellHeight = 20;
QFont ShellTitleFont();
