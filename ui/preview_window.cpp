/*
 * Shows the plot of one record file as an image made for the window's current size and merely
 * stretched between redraws. The constructor fits the window to the screen and draws once, so a
 * caller can check for an error before showing it. Later resizes only restart a single-shot timer,
 * whose timeout draws the file anew and repaints.
 */
#include "ui/preview_window.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>

#include "plot/record_plot.h"
#include "ui/screen_fit.h"

namespace tidewell::ui {

namespace {

constexpr QSize kInitialSize(1000, 600);
// While the border is dragged the plot is stretched; this long after the last move it is
// drawn anew.
constexpr int kRedrawDelayMs = 60;

}  // namespace

PreviewWindow::PreviewWindow(std::string path, QWidget* parent)
    : QWidget(parent, Qt::Window), m_path(std::move(path)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(
      QStringLiteral("Preview - %1").arg(QFileInfo(QFile::decodeName(m_path.c_str())).fileName()));
  // Set before FitOnScreen, which takes this minimum into account.
  setMinimumSize(plot::kMinimumSize);
  m_redraw = new QTimer(this);
  m_redraw->setSingleShot(true);
  m_redraw->setInterval(kRedrawDelayMs);
  connect(m_redraw, &QTimer::timeout, this, &PreviewWindow::Redraw);
  FitOnScreen(this, kInitialSize);
  Redraw();
}

void PreviewWindow::Redraw() {
  // Drawn in the screen's own pixels, so that a scaled screen shows it as sharp as its text.
  const qreal ratio = devicePixelRatioF();
  // A 1000 by 600 window at ratio 1.5 asks for 1500 by 900 pixels, before the limits apply.
  const QSize pixels = (QSizeF(size()) * ratio)
                           .toSize()
                           .boundedTo(plot::kMaximumSize)
                           .expandedTo(plot::kMinimumSize);
  plot::PlotResult result = plot::PlotRecordFile(m_path, pixels, platform::RealSystem(), ratio);
  m_error = std::move(result.error);
  // After a failure the last good image stays and goes on being painted; the error text appears
  // only while there is no image at all.
  if (m_error.empty()) {
    m_image = std::move(result.image);
    m_image.setDevicePixelRatio(ratio);
  }
  update();
}

void PreviewWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (m_image.isNull()) {
    painter.fillRect(rect(), Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, QString::fromStdString(m_error));
    return;
  }
  painter.drawImage(rect(), m_image);
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void PreviewWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The ratio set on the image turns 1500 by 900 pixels back into 1000 by 600, so a size already
  // drawn starts no redraw.
  if (event->size() != m_image.deviceIndependentSize().toSize()) m_redraw->start();
}

}  // namespace tidewell::ui
