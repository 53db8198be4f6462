#include "ui/screen_fit.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "engine/converter_state.h"
#include "tests/support/record_file.h"
#include "ui/preview_window.h"
#include "ui/report_window.h"
#include "ui/tidewelldlg.h"

namespace tidewell {
namespace {

// The report window and the preview open within the screen's available area, at most at the size
// they ask for, whatever its size and scale. The suite runs again on a 1280 x 900 screen scaled
// twice (QT_SCALE_FACTOR=2), where both once opened wider than the screen, buttons off it.
TEST(ScreenFitTest, WindowsOfTheirOwnOpenWithinTheScreen) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "wave.r15", test::RecordFile().Samples({1, 2, 3, 4, 5, 6}).Data());
  ConverterState state;
  ui::CTidewellDlg dlg(state);
  dlg.show();
  const QRect area = dlg.screen()->availableGeometry();
  const struct {
    const char* what;
    QWidget* window;
    QSize asked;
  } cases[] = {
      {"report", new ui::ReportWindow(&dlg), QSize(1180, 480)},
      {"preview", new ui::PreviewWindow(dir / "wave.r15", &dlg), QSize(1000, 600)},
  };
  for (const auto& c : cases) {
    c.window->show();
    EXPECT_TRUE(area.contains(c.window->geometry()))
        << c.what << ": " << c.window->width() << "x" << c.window->height() << " on "
        << area.width() << "x" << area.height();
    EXPECT_LE(c.window->width(), c.asked.width()) << c.what;
    EXPECT_LE(c.window->height(), c.asked.height()) << c.what;
    // Where the screen has room, it opens at the size it asks for.
    if (area.width() > c.asked.width() + 100 && area.height() > c.asked.height() + 100) {
      EXPECT_EQ(c.window->size(), c.asked) << c.what;
    }
  }
}

// The preview draws its plot in the screen's own pixels: on a screen scaled twice, twice as many
// pixels each way as the window has, not half the resolution stretched.
TEST(ScreenFitTest, PreviewIsDrawnInTheScreensPixels) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "wave.r15", test::RecordFile().Samples({1, 2, 3, 4, 5, 6}).Data());
  auto* preview = new ui::PreviewWindow(dir / "wave.r15");
  preview->setAttribute(Qt::WA_DeleteOnClose);
  preview->show();
  const qreal ratio = preview->devicePixelRatioF();
  EXPECT_EQ(preview->Image().size(), (QSizeF(preview->size()) * ratio).toSize()) << ratio;
  EXPECT_EQ(preview->Image().devicePixelRatio(), ratio);
  preview->close();
}

}  // namespace
}  // namespace tidewell
