#pragma once

// The program's icon, painted at any size.

#include <QIcon>
#include <QPixmap>

class QPainter;

namespace tidewell::ui {

// The sizes of the big and the small icon, in pixels.
inline constexpr int kIconSize = 32;
inline constexpr int kSmallIconSize = 16;

// Paints the program's mark, a wave over two lines of text on a sea-blue tile, size pixels square
// from the painter's origin. The window's icon and the installed icon files are all painted by it.
void PaintTidewellMark(QPainter& painter, int size);

// The mark as a pixmap of size pixels square.
QPixmap DrawTidewellMark(int size);

// The icon of a resource identifier: IDR_MAINFRAME has a big and a small image; any other
// identifier gives a null icon.
QIcon LoadIcon(int id);

}  // namespace tidewell::ui
