#include "ui/tidewell_icon.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cstdlib>

#include "ui/resource.h"

namespace tidewell {
namespace {

const QString kIcons = QStringLiteral(TIDEWELL_ICONS_DIR);
const QString kName = QStringLiteral(TIDEWELL_APP_ID);
constexpr int kSizes[] = {TIDEWELL_ICON_SIZES};

QImage Argb(const QImage& image) {
  return image.convertToFormat(QImage::Format_ARGB32);
}

// The share of pixels where some channel of a and b differs by more than tolerance.
double DifferingShare(const QImage& a, const QImage& b, int tolerance) {
  const QImage x = Argb(a), y = Argb(b);
  int differing = 0;
  for (int row = 0; row < x.height(); ++row) {
    for (int column = 0; column < x.width(); ++column) {
      const QRgb p = x.pixel(column, row), q = y.pixel(column, row);
      const int most = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                 std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
      if (most > tolerance) ++differing;
    }
  }
  return static_cast<double>(differing) / (x.width() * x.height());
}

// Each PNG of the theme is the window's mark at its size, pixel for pixel; the window's own two
// images are the theme's 16 and 32 pixel ones.
TEST(TidewellIconTest, ThemePngsAreTheWindowsMark) {
  const QIcon windowIcon = ui::LoadIcon(ui::IDR_MAINFRAME);
  for (const int size : kSizes) {
    const QString path = QStringLiteral("%1/%2x%2/apps/%3.png").arg(kIcons).arg(size).arg(kName);
    const QImage png(path);
    ASSERT_FALSE(png.isNull()) << path.toStdString();
    EXPECT_EQ(png.size(), QSize(size, size)) << size;
    EXPECT_EQ(Argb(png), Argb(ui::DrawTidewellMark(size).toImage())) << size;
    if (size == ui::kIconSize || size == ui::kSmallIconSize) {
      EXPECT_EQ(Argb(png), Argb(windowIcon.pixmap(size).toImage())) << size;
    }
  }
}

// The scalable image, rendered, looks like the window's mark at the sizes drawn on its grid.
TEST(TidewellIconTest, ScalableIconRendersAsTheMark) {
  QSvgRenderer svg(QStringLiteral("%1/scalable/apps/%2.svg").arg(kIcons, kName));
  ASSERT_TRUE(svg.isValid());
  EXPECT_EQ(svg.viewBoxF(), QRectF(0, 0, 32, 32));
  for (const int size : {32, 48, 256}) {
    QImage rendered(size, size, QImage::Format_ARGB32_Premultiplied);
    rendered.fill(Qt::transparent);
    QPainter painter(&rendered);
    svg.render(&painter);
    painter.end();
    const QImage drawn = ui::DrawTidewellMark(size).toImage();
    EXPECT_LT(DifferingShare(rendered, drawn, 16), 0.01) << size;
    // Not an empty image: the tile covers most of it.
    QImage blank(size, size, QImage::Format_ARGB32);
    blank.fill(Qt::transparent);
    EXPECT_GT(DifferingShare(rendered, blank, 16), 0.8) << size;
  }
}

}  // namespace
}  // namespace tidewell
