// tidewell-bench-dialog: runs one batch in the real dialog, driven through its own event loop on
// the screenless platform, as a user's choice of the output format and press of Start would.
// Writes the longest gap between two ticks of a 10 ms heartbeat timer in that loop, in
// milliseconds, and the seconds from the press of Start to the closing count, to GAPFILE when
// given. --yes answers the overwrite question Yes, once; without it a question fails the run.
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "batch/formats.h"
#include "dialog/control_ids.h"
#include "engine/converter_state.h"
#include "ui/modal_boxes.h"
#include "ui/tidewelldlg.h"

namespace {

// Calls `ended` whenever the button it watches is enabled or disabled.
class BatchEndWatcher : public QObject {
 public:
  explicit BatchEndWatcher(std::function<void()> ended) : m_ended(std::move(ended)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::EnabledChange) m_ended();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> m_ended;
};

}  // namespace

int main(int argc, char** argv) {
  const auto usage = [] {
    std::fprintf(stderr,
                 "usage: tidewell-bench-dialog [--format text|mseed|sds] [--sample-rate HZ] "
                 "[--yes] SOURCE DESTINATION [GAPFILE]\n");
    return 2;
  };
  std::string format = "text";
  std::string sampleRate;
  bool yes = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--format" && i + 1 < argc) {
      format = argv[++i];
    } else if (arg == "--sample-rate" && i + 1 < argc) {
      sampleRate = argv[++i];
    } else if (arg == "--yes") {
      yes = true;
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.size() != 2 && paths.size() != 3) return usage();
  int formatItem = -1;
  for (std::size_t i = 0; i < tidewell::Formats().size(); ++i) {
    if (format == tidewell::Formats()[i].name) formatItem = static_cast<int>(i);
  }
  if (formatItem < 0) return usage();
  const std::string source = paths[0];
  const std::string destination = paths[1];
  const std::string gapFile = paths.size() == 3 ? paths[2] : "";
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt wants a private runtime folder and says so on every start without one.
  char runtimeDir[] = "/tmp/tidewell-bench-runtime-XXXXXX";
  const bool madeRuntimeDir =
      qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && ::mkdtemp(runtimeDir) != nullptr;
  if (madeRuntimeDir) qputenv("XDG_RUNTIME_DIR", runtimeDir);
  QApplication application(argc, argv);
  // A box would wait for a click: the run fails instead (a fresh destination asks nothing), or
  // the one question of a filled destination is answered Yes.
  tidewell::ui::MessageBox::SetUnattended(true);
  if (yes) tidewell::ui::MessageBox::SetNextAnswer(tidewell::BoxAnswer::Yes);

  tidewell::ConverterState state;
  tidewell::ui::CTidewellDlg dlg(state);
  dlg.SetDlgItemText(tidewell::IDC_SOURCE_PATH, source);
  dlg.SetDlgItemText(tidewell::IDC_DEST_PATH, destination);
  qobject_cast<QComboBox*>(dlg.GetDlgItem(tidewell::IDC_FORMAT))->setCurrentIndex(formatItem);
  if (!sampleRate.empty()) dlg.SetDlgItemText(tidewell::IDC_SAMPLE_RATE, sampleRate);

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
  // The batch has ended when Stop goes off with the closing count: watched on the button, so
  // that nothing is asked of the dialog at every step.
  qint64 batchEnd = -1;
  BatchEndWatcher watcher([&] {
    const std::string status = dlg.GetDlgItemText(tidewell::IDC_STATUS);
    if (batchEnd < 0 && status.find("converted") != std::string::npos) {
      batchEnd = clock.nsecsElapsed();
      dlg.accept();
    }
  });
  dlg.GetDlgItem(tidewell::IDC_STOP)->installEventFilter(&watcher);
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
  const std::vector<tidewell::ui::MessageBox::Asked> asked = tidewell::ui::MessageBox::TakeAsked();
  const bool askedRight =
      yes ? asked.size() == 1 && asked[0].type == tidewell::BoxType::Question : asked.empty();
  if (status != expected || !askedRight) {
    std::fprintf(stderr, "tidewell-bench-dialog: the batch ended with \"%s\"%s\n", status.c_str(),
                 asked.empty() ? "" : (", asking " + asked[0].text).c_str());
    return 1;
  }
  if (!gapFile.empty()) {
    std::ofstream(gapFile) << static_cast<double>(longestGap) / 1e6 << " "
                           << static_cast<double>(batchEnd) / 1e9 << "\n";
  }
  return 0;
}
