#include "ui/tidewell_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numbers>

#include "ui/resource.h"

namespace tidewell::ui {

void PaintTidewellMark(QPainter& painter, int size) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The small image has a grid of its own, so that its strokes stay crisp and legible.
  const bool small = size < 24;
  painter.scale(size / (small ? 16.0 : 32.0), size / (small ? 16.0 : 32.0));

  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x15, 0x5e, 0x7a));
  painter.drawRoundedRect(small ? QRectF(0, 0, 16, 16) : QRectF(1, 1, 30, 30), small ? 3 : 6,
                          small ? 3 : 6);

  // A wave of one and a quarter periods over the upper half.
  const double left = small ? 3 : 6, width = small ? 10 : 20;
  const double middle = small ? 6.5 : 12, height = small ? 2.6 : 4.5;
  QPainterPath wave;
  constexpr int kSteps = 48;
  for (int i = 0; i <= kSteps; ++i) {
    const QPointF point(left + width * i / kSteps,
                        middle - height * std::sin(2 * std::numbers::pi * 1.25 * i / kSteps));
    if (i == 0) {
      wave.moveTo(point);
    } else {
      wave.lineTo(point);
    }
  }
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Qt::white, small ? 1.9 : 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(wave);

  // The lines of text it becomes.
  const QColor text(0xa8, 0xdc, 0xec);
  if (small) {
    painter.fillRect(QRectF(3, 11, 10, 2), text);
  } else {
    painter.fillRect(QRectF(7, 20, 18, 2), text);
    painter.fillRect(QRectF(7, 25, 12, 2), text);
  }
  painter.restore();
}

QPixmap DrawTidewellMark(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  PaintTidewellMark(painter, size);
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
