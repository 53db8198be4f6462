#include "app/tidewell.h"

#include <QApplication>
#include <algorithm>

#include "platform/output_file.h"
#include "ui/tidewelldlg.h"

namespace tidewell {

namespace {

bool IsSet(const char* variable) {
  return variable != nullptr && *variable != '\0';
}

}  // namespace

std::string NoDisplayReason(const char* platform, const char* display, const char* waylandDisplay) {
  const bool x11 = IsSet(display);
  const bool wayland = IsSet(waylandDisplay);
  bool usable = false;
  const std::string choices = IsSet(platform) ? platform : "";
  std::size_t start = 0;
  do {
    const std::size_t end = std::min(choices.find(';', start), choices.size());
    const std::string choice = choices.substr(start, end - start);
    const std::string name = choice.substr(0, choice.find(':'));  // options follow a colon
    if (name.empty()) {
      usable = usable || x11 || wayland;  // Qt's own choice: X11 or Wayland
    } else if (name == "xcb") {
      usable = usable || x11;
    } else if (name.starts_with("wayland")) {
      usable = usable || wayland;
    } else {
      usable = true;  // offscreen, vnc, eglfs and the like need no desktop
    }
    start = end + 1;
  } while (start <= choices.size());
  if (usable) return {};
  return "tidewell: no display to open the dialog on (DISPLAY and WAYLAND_DISPLAY are empty); "
         "convert in a terminal with tidewell-cli (see tidewell-cli --help)";
}

bool CTidewellApp::InitInstance() {
  QCoreApplication::setApplicationName(QStringLiteral("Tidewell"));
  QCoreApplication::setApplicationVersion(QStringLiteral(TIDEWELL_VERSION));
  // The desktop entry's name, so that the desktop shows the window with its entry's name and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral(TIDEWELL_APP_ID));
  // The settings are kept under this name, though the program reads and writes none.
  QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));

  ui::CTidewellDlg dlg(m_state);
  dlg.exec();
  // The window is closed: what is left to wind down (a file given up, threads working ahead, Qt's
  // own teardown) must not keep the program alive for long.
  if (m_endPatience.count() > 0) platform::EndProcessWithin(m_endPatience);
  return false;
}

}  // namespace tidewell
