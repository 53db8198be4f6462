#pragma once

// The preview: the quick-look plot of a record file in a window of its own.

#include <QImage>
#include <QWidget>
#include <string>

class QTimer;

namespace tidewell::ui {

// A resizable window showing the plot of one record file, drawn again at each new size.
class PreviewWindow : public QWidget {
  Q_OBJECT

 public:
  // Draws the file at once; Error() tells when it cannot be drawn. The window removes itself
  // when it is closed.
  explicit PreviewWindow(std::string path, QWidget* parent = nullptr);

  const std::string& Error() const { return m_error; }
  // The plot as last drawn, in the screen's pixels: the window's size times the device pixel
  // ratio once a redraw has caught up.
  const QImage& Image() const { return m_image; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Escape closes the window.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Redraw();

  std::string m_path;
  std::string m_error;
  QImage m_image;
  QTimer* m_redraw = nullptr;  // gathers the sizes of a drag into one redraw
};

}  // namespace tidewell::ui
