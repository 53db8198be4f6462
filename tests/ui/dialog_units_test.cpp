/*
 * Tests the layout that DialogUnits derives from a font. The first test builds the whole dialog
 * under three application fonts and measures its texts against their controls; the second maps
 * adjoining rectangles directly and looks for gaps or overlaps left by rounding.
 */
#include "ui/dialog_units.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>

#include "ui/tidewelldlg.h"

namespace tidewell {
namespace {

// Every text of the dialog fits its control, and the window grows with the font, whatever the font.
TEST(DialogUnitsTest, LayoutFollowsTheFont) {
  const QFont original = QApplication::font();
  int previousWidth = 0;
  for (const auto& [family, points] :
       {std::pair{"DejaVu Sans", 8}, {"DejaVu Sans", 16}, {"DejaVu Serif", 22}}) {
    QApplication::setFont(QFont(family, points));
    ConverterState state;
    ui::CTidewellDlg dlg(state);
    const ui::DialogUnits units(dlg.font());
    ASSERT_GT(units.BaseX(), 0);
    ASSERT_GT(units.BaseY(), 0);
    int texts = 0;
    for (const QWidget* control : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      QString text;
      if (const auto* label = qobject_cast<const QLabel*>(control)) text = label->text();
      if (const auto* button = qobject_cast<const QAbstractButton*>(control)) text = button->text();
      if (text.isEmpty()) continue;
      ++texts;
      const QFontMetrics metrics(control->font());
      EXPECT_LE(metrics.horizontalAdvance(text), control->width())
          << text.toStdString() << " in " << family << " " << points;
      EXPECT_LE(metrics.height(), control->height()) << text.toStdString();
    }
    // Guards the loop above, which would pass with nothing measured if the texts were not found.
    EXPECT_EQ(texts, 13);
    // The point sizes rise from 8 to 16 to 22, so each dialog must be wider than the one before.
    EXPECT_GT(dlg.width(), previousWidth) << family << " " << points;
    previousWidth = dlg.width();
  }
  // The font belongs to the whole application, and later tests would inherit the last one set.
  QApplication::setFont(original);
}

TEST(DialogUnitsTest, NeighboursInDialogUnitsStayNeighboursInPixels) {
  const ui::DialogUnits units(QFont("DejaVu Sans", 9));
  for (int x = 0; x < 40; ++x) {
    // In dialog units the first rectangle ends where the second begins, at x + 7 across and x + 3
    // down. QRect::right() and bottom() name the last pixel inside, hence the + 1 in the checks.
    const QRect left = units.MapDialogRect(x, x, 7, 3);
    const QRect right = units.MapDialogRect(x + 7, x + 3, 5, 5);
    EXPECT_EQ(left.right() + 1, right.left()) << x;
    EXPECT_EQ(left.bottom() + 1, right.top()) << x;
  }
  // A dialog unit is a quarter of the base width and an eighth of the base height, so 4 by 8 units
  // give the base size exactly.
  EXPECT_EQ(units.MapDialogRect(0, 0, 4, 8), QRect(0, 0, units.BaseX(), units.BaseY()));
}

}  // namespace
}  // namespace tidewell
