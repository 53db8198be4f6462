#include "ui/screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace tidewell::ui {

namespace {

// Room kept for a window manager's frame and title bar around a window not yet shown.
constexpr int kFrameRoom = 48;

}  // namespace

void FitOnScreen(QWidget* window, QSize wanted) {
  const QWidget* parent = window->parentWidget();
  QScreen* screen = parent != nullptr ? parent->screen() : window->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    window->resize(wanted);
    return;
  }
  const QRect area = screen->availableGeometry();
  const QSize room(std::max(1, area.width() - kFrameRoom), std::max(1, area.height() - kFrameRoom));
  window->resize(wanted.boundedTo(room).expandedTo(window->minimumSize()));
  // Beside its parent where that fits, else where the area begins.
  QPoint corner =
      parent != nullptr ? parent->frameGeometry().topLeft() + QPoint(24, 24) : area.topLeft();
  corner.setX(
      std::clamp(corner.x(), area.left(),
                 std::max(area.left(), area.right() + 1 - window->width() - kFrameRoom / 2)));
  corner.setY(std::clamp(corner.y(), area.top(),
                         std::max(area.top(), area.bottom() + 1 - window->height() - kFrameRoom)));
  window->move(corner);
}

}  // namespace tidewell::ui
