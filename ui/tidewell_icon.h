#pragma once

#include <QIcon>
#include <QPixmap>

namespace tidewell::ui {

// The sizes of the big and the small icon, in pixels.
inline constexpr int kIconSize = 32;
inline constexpr int kSmallIconSize = 16;

// Draws the program's mark, a wave over two lines of text on a sea-blue tile, size pixels square.
QPixmap DrawTidewellMark(int size);

// The icon of a resource identifier: IDR_MAINFRAME has a big and a small image; any other
// identifier gives a null icon.
QIcon LoadIcon(int id);

}  // namespace tidewell::ui
