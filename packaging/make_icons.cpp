// tidewell-make-icons: paints the program's mark into the icon files of the hicolor theme, a
// scalable SVG and one PNG per size, with the same code that paints the window's icon.
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSvgGenerator>
#include <cstdio>

#include "ui/tidewell_icon.h"

namespace {

// The mark's own grid: the scalable image is drawn on it.
constexpr int kGrid = 32;

// Opens path for writing after making its folder; the file appears only when committed.
bool Open(QSaveFile& file, const QString& path) {
  file.setFileName(path);
  return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly);
}

bool WritePng(const QString& path, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  tidewell::ui::PaintTidewellMark(painter, size);
  painter.end();
  QSaveFile file;
  return Open(file, path) && image.save(&file, "PNG") && file.commit();
}

bool WriteSvg(const QString& path) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QSvgGenerator svg;
  svg.setOutputDevice(&buffer);
  svg.setResolution(96);  // so that its size is kGrid CSS pixels
  svg.setSize(QSize(kGrid, kGrid));
  svg.setViewBox(QRect(0, 0, kGrid, kGrid));
  svg.setTitle(QStringLiteral("Tidewell"));
  svg.setDescription(QStringLiteral("A wave over two lines of text on a sea-blue tile"));
  QPainter painter(&svg);
  tidewell::ui::PaintTidewellMark(painter, kGrid);
  painter.end();
  // The mark has no text: the generator's font attributes, empty here, only make readers warn.
  QString text = QString::fromUtf8(buffer.data());
  text.remove(
      QRegularExpression(QStringLiteral("\\s*font-family=\"[^\"]*\" font-size=\"[^\"]*\" "
                                        "font-weight=\"[^\"]*\" font-style=\"[^\"]*\"")));
  QSaveFile file;
  return Open(file, path) && file.write(text.toUtf8()) >= 0 && file.commit();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() < 4) {
    std::fprintf(stderr, "usage: tidewell-make-icons HICOLOR-FOLDER ICON-NAME SIZE...\n");
    return 2;
  }
  const QString root = args[1], name = args[2];
  if (!WriteSvg(root + "/scalable/apps/" + name + ".svg")) {
    std::fprintf(stderr, "tidewell-make-icons: cannot write the scalable icon into %s\n",
                 qPrintable(root));
    return 1;
  }
  for (qsizetype i = 3; i < args.size(); ++i) {
    bool number = false;
    const int size = args[i].toInt(&number);
    if (!number || size < 1 || size > 1024) {
      std::fprintf(stderr, "tidewell-make-icons: not an icon size: %s\n", qPrintable(args[i]));
      return 2;
    }
    const QString folder = QStringLiteral("%1/%2x%2/apps/").arg(root).arg(size);
    if (!WritePng(folder + name + ".png", size)) {
      std::fprintf(stderr, "tidewell-make-icons: cannot write %s\n", qPrintable(folder));
      return 1;
    }
  }
  return 0;
}
