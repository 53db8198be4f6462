#include "ui/tidewell_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numbers>

#include "ui/resource.h"

namespace tidewell::ui {

QPixmap DrawTidewellMark(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Drawn on a 32-unit grid; the small image uses thicker strokes so that it stays legible.
  const double unit = size / 32.0;
  const bool small = size < 24;
  painter.scale(unit, unit);

  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x15, 0x5e, 0x7a));
  painter.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);

  QPainterPath wave;
  constexpr int kSteps = 48;
  for (int i = 0; i <= kSteps; ++i) {
    const double x = 6 + 20.0 * i / kSteps;
    const double y = 12 - 4.5 * std::sin(2 * std::numbers::pi * 1.25 * i / kSteps);
    if (i == 0) {
      wave.moveTo(x, y);
    } else {
      wave.lineTo(x, y);
    }
  }
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Qt::white, small ? 3.2 : 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(wave);

  painter.setPen(QPen(QColor(0xa8, 0xdc, 0xec), small ? 3.0 : 2.2, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(7, 21), QPointF(25, 21));
  if (!small) painter.drawLine(QPointF(7, 26), QPointF(19, 26));
  return pixmap;
}

QIcon LoadIcon(int id) {
  QIcon icon;
  if (id != IDR_MAINFRAME) return icon;
  icon.addPixmap(DrawTidewellMark(kIconSize));
  icon.addPixmap(DrawTidewellMark(kSmallIconSize));
  return icon;
}

}  // namespace tidewell::ui
