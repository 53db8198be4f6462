#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/tidewelldlg.h"

namespace tidewell::test {

// How long a test waits for the event loop to get somewhere before it gives up.
inline constexpr int kPatienceMs = 20000;

// Runs `handle` on the next modal window or popup menu that opens (other than `except`), from
// inside the loop that shows it. A window that never opens fails the test; one that the handler
// leaves open is closed, so that nothing waits for a click.
inline void OnNextWindow(std::function<void(QWidget*)> handle, QWidget* except = nullptr) {
  auto* poll = new QTimer(qApp);
  const QDeadlineTimer deadline(kPatienceMs);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, handle, except, deadline] {
    QWidget* window = QApplication::activePopupWidget();
    if (window == nullptr) window = QApplication::activeModalWidget();
    const bool opened = window != nullptr && window != except;
    if (!opened && !deadline.hasExpired()) return;
    poll->stop();
    poll->deleteLater();
    if (!opened) {
      ADD_FAILURE() << "no window opened";
    } else {
      const QPointer<QWidget> shown(window);
      handle(window);
      QWidget* left = shown.data();
      if (left != nullptr && left->isVisible()) {
        ADD_FAILURE() << "the window was left open: " << left->windowTitle().toStdString();
        left->close();
      }
    }
  });
  poll->start(5);
}

// Watches the steps of a batch in a dialog. As each step ends, once its file is converted and
// before the next step can start, it notes the file line and the progress position and runs the
// action given for that step, the way a user's press lands between two steps.
class StepWatcher : public QObject {
 public:
  explicit StepWatcher(ui::CTidewellDlg& dlg) : m_dlg(dlg) {
    connect(&dlg, &ui::CTidewellDlg::stepEnded, this, [this] { AfterStep(++m_steps); });
  }

  std::vector<std::string> fileLines;
  std::vector<int> positions;
  std::map<int, std::function<void()>> actions;  // by step number, from 1

  int Steps() const { return m_steps; }

 private:
  void AfterStep(int step) {
    fileLines.push_back(m_dlg.GetDlgItemText(IDC_CURRENT_FILE));
    positions.push_back(qobject_cast<QProgressBar*>(m_dlg.GetDlgItem(IDC_PROGRESS))->value());
    if (const auto action = actions.find(step); action != actions.end()) action->second();
  }

  ui::CTidewellDlg& m_dlg;
  int m_steps = 0;
};

}  // namespace tidewell::test
