// Runs the dialog's tests in an application of their own, on the screenless platform unless
// another is asked for.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/modal_boxes.h"

namespace {

QtMessageHandler g_defaultHandler = nullptr;

// The screenless platform says what it cannot do, such as raising a window; nothing a test needs.
void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QStringLiteral("This plugin does not support"))) return;
  g_defaultHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no application.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  g_defaultHandler = qInstallMessageHandler(QuietMessages);
  QApplication application(argc, argv);
  // No message box or picker ever waits for a click that will not come.
  tidewell::ui::MessageBox::SetUnattended(true);
  tidewell::ui::FolderDialog::SetUnattended(true);
  tidewell::ui::RecordFileDialog::SetUnattended(true);
  tidewell::ui::SaveReportDialog::SetUnattended(true);
  tidewell::ui::FileManager::SetUnattended(true);
  return RUN_ALL_TESTS();
}
