#include "app/tidewell.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "tests/ui/ui_driver.h"
#include "ui/tidewelldlg.h"

namespace tidewell {
namespace {

TEST(TidewellAppTest, RunsTheDialogOnceAndEndsWhenItCloses) {
  const struct {
    const char* how;
    std::function<void(ui::CTidewellDlg&)> close;
  } cases[] = {
      {"Exit",
       [](ui::CTidewellDlg& d) { QTest::mouseClick(d.GetDlgItem(IDC_EXIT), Qt::LeftButton); }},
      {"Escape",
       [](ui::CTidewellDlg& d) { QTest::keyClick(d.GetDlgItem(IDC_SOURCE_PATH), Qt::Key_Escape); }},
      {"close box", [](ui::CTidewellDlg& d) { d.close(); }},
  };
  for (const auto& c : cases) {
    QString title;
    test::OnNextWindow([&](QWidget* window) {
      auto* dlg = qobject_cast<ui::CTidewellDlg*>(window);
      ASSERT_NE(dlg, nullptr);
      title = dlg->windowTitle();
      c.close(*dlg);
      // Exit closes once its handler has returned.
      EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg->isVisible(); }, test::kPatienceMs));
    });
    CTidewellApp app;
    EXPECT_FALSE(app.InitInstance()) << c.how;
    EXPECT_EQ(title, "Tidewell (v.Beta)") << c.how;
    EXPECT_TRUE(QApplication::topLevelWidgets().empty()) << c.how;
  }
  EXPECT_EQ(QCoreApplication::applicationName(), "Tidewell");
  EXPECT_EQ(QCoreApplication::organizationName(), "Local AppWizard-Generated Applications");
  EXPECT_EQ(QGuiApplication::desktopFileName(), TIDEWELL_APP_ID);
}

}  // namespace
}  // namespace tidewell
