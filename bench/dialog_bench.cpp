// tidewell-bench-dialog: runs one batch in the real dialog, driven through its own event loop on
// the screenless platform, as a user's press of Start would. Writes the longest gap between two
// ticks of a 10 ms heartbeat timer in that loop, in milliseconds, and the seconds from the press
// of Start to the closing count, to GAPFILE when given.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/converter_state.h"
#include "ui/modal_boxes.h"
#include "ui/tidewelldlg.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: tidewell-bench-dialog SOURCE DESTINATION [GAPFILE]\n");
    return 2;
  }
  const std::string source = argv[1];
  const std::string destination = argv[2];
  const std::string gapFile = argc == 4 ? argv[3] : "";
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt wants a private runtime folder and says so on every start without one.
  char runtimeDir[] = "/tmp/tidewell-bench-runtime-XXXXXX";
  const bool madeRuntimeDir =
      qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && ::mkdtemp(runtimeDir) != nullptr;
  if (madeRuntimeDir) qputenv("XDG_RUNTIME_DIR", runtimeDir);
  QApplication application(argc, argv);
  // A box would wait for a click: the run fails instead (a fresh destination asks nothing).
  tidewell::ui::MessageBox::SetUnattended(true);

  tidewell::ConverterState state;
  tidewell::ui::CTidewellDlg dlg(state);
  dlg.SetDlgItemText(tidewell::IDC_SOURCE_PATH, source);
  dlg.SetDlgItemText(tidewell::IDC_DEST_PATH, destination);

  QElapsedTimer clock;
  qint64 lastTick = -1;
  qint64 longestGap = 0;
  QTimer heartbeat;
  heartbeat.setTimerType(Qt::PreciseTimer);
  QObject::connect(&heartbeat, &QTimer::timeout, &dlg, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (lastTick >= 0) longestGap = std::max(longestGap, now - lastTick);
    lastTick = now;
  });
  // The batch has ended when a step leaves the closing count in the status line.
  qint64 batchEnd = -1;
  QObject::connect(&dlg, &tidewell::ui::CTidewellDlg::stepEnded, &dlg, [&] {
    const std::string status = dlg.GetDlgItemText(tidewell::IDC_STATUS);
    if (batchEnd < 0 && status.find("converted") != std::string::npos) {
      batchEnd = clock.nsecsElapsed();
      dlg.accept();
    }
  });
  QTimer::singleShot(0, &dlg, [&] {
    clock.start();
    heartbeat.start(10);
    qobject_cast<QPushButton*>(dlg.GetDlgItem(tidewell::IDC_START))->click();
    if (!dlg.GetDlgItemText(tidewell::IDC_STATUS).ends_with(" file(s) found!") ||
        state.vecFiles.empty()) {
      dlg.reject();
    }
  });
  dlg.exec();
  if (madeRuntimeDir) ::rmdir(runtimeDir);

  const std::string status = dlg.GetDlgItemText(tidewell::IDC_STATUS);
  const std::string expected = std::to_string(state.vecFiles.size()) + " of " +
                               std::to_string(state.vecFiles.size()) + " file(s) converted";
  if (status != expected || !tidewell::ui::MessageBox::TakeAsked().empty()) {
    std::fprintf(stderr, "tidewell-bench-dialog: the batch ended with \"%s\"\n", status.c_str());
    return 1;
  }
  if (!gapFile.empty()) {
    std::ofstream(gapFile) << static_cast<double>(longestGap) / 1e6 << " "
                           << static_cast<double>(batchEnd) / 1e9 << "\n";
  }
  return 0;
}
