#pragma once

// Sizes and places a window of its own so that it fits the screen it opens on.

#include <QSize>

class QWidget;

namespace tidewell::ui {

// Gives a window of its own the size it asks for, or less where the screen it opens on has less
// room, and places it within that screen's available area, its frame included.
void FitOnScreen(QWidget* window, QSize wanted);

}  // namespace tidewell::ui
