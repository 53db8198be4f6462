// tidewell: the desktop program, one dialog that converts the record files of a folder tree.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "app/tidewell.h"
#include "platform/output_file.h"

namespace {

tidewell::CTidewellApp theApp;

// Qt's messages while it looks for its platform, held back until it has one.
QtMessageHandler g_previousHandler = nullptr;
std::vector<std::tuple<QtMsgType, QString, QString>> g_startupMessages;

// A display that is named but cannot be reached ends Qt with a fatal message and an abort: one
// line and status 1 instead, as when there is no display at all.
void OnStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    std::fprintf(stderr,
                 "tidewell: cannot open the dialog (Qt found no usable display); convert in a "
                 "terminal with tidewell-cli (see tidewell-cli --help)\n");
    std::_Exit(1);
  }
  g_startupMessages.emplace_back(type, QString::fromUtf8(context.category), text);
}

}  // namespace

int main(int argc, char** argv) {
#ifndef Q_OS_WIN  // Windows always has its desktop
  // Without a display Qt would abort with a core dump: say so in one line instead.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0) platform = argv[i + 1];
  }
  const std::string noDisplay =
      tidewell::NoDisplayReason(platform, std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
  if (!noDisplay.empty()) {
    std::fprintf(stderr, "%s\n", noDisplay.c_str());
    return 1;
  }
#endif
  // Ended from outside (logging out, kill, Ctrl-C in the terminal it was started from), the
  // program leaves no temporary of a text in the making behind.
  tidewell::platform::RemoveTempFilesOnTermination();
  g_previousHandler = qInstallMessageHandler(OnStartupMessage);
  QApplication application(argc, argv);
  qInstallMessageHandler(g_previousHandler);
  for (const auto& [type, category, text] : g_startupMessages) {
    const QByteArray name = category.toUtf8();
    if (g_previousHandler != nullptr) {
      g_previousHandler(type, QMessageLogContext(nullptr, 0, nullptr, name.constData()), text);
    } else {
      std::fprintf(stderr, "%s\n", qPrintable(text));
    }
  }
  // The dialog's loop inside InitInstance is the program's only one, unless InitInstance asks for
  // more.
  theApp.EndPromptlyOnClose(std::chrono::milliseconds(300));
  return theApp.InitInstance() ? QApplication::exec() : 0;
}
