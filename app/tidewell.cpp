#include "app/tidewell.h"

#include <QApplication>

#include "ui/tidewelldlg.h"

namespace tidewell {

bool CTidewellApp::InitInstance() {
  QCoreApplication::setApplicationName(QStringLiteral("Tidewell"));
  QCoreApplication::setApplicationVersion(QStringLiteral(TIDEWELL_VERSION));
  // The desktop entry's name, so that the desktop shows the window with its entry's name and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral(TIDEWELL_APP_ID));
  // The settings are kept under this name, though the program reads and writes none.
  QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));

  ui::CTidewellDlg dlg(m_state);
  dlg.exec();
  return false;
}

}  // namespace tidewell
