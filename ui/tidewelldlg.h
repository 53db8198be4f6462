#pragma once

// The main dialog on Qt: the view that shows the dialog core (dialog/main_dialog.h), and the About
// box.

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dialog/main_dialog.h"
#include "dialog/shown_text.h"
#include "engine/converter_state.h"
#include "ui/report_window.h"

class QAction;
class QMenu;
class QProgressBar;
class QTimer;

namespace tidewell::ui {

// The About box: the icon, the program's name and version, and OK.
class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

// The program's main window on Qt: the controls of its template, the window's menu, drag and
// drop, the About box, the preview and the report window. What the window does is the dialog
// core's (MainDialog); this class shows it and hands it the user's presses.
class CTidewellDlg : public QDialog, public DialogView {
  Q_OBJECT

 public:
  // Builds the window from its template and initialises it; `state` outlives the dialog.
  explicit CTidewellDlg(ConverterState& state, QWidget* parent = nullptr);
  ~CTidewellDlg() override;

  // The control of an identifier, or null.
  QWidget* GetDlgItem(int id) const;
  // A control's text, as the dialog's core sees it.
  std::string GetDlgItemText(int id) { return m_core.Text(id); }
  void SetDlgItemText(int id, const std::string& text) { m_core.SetText(id, text); }

  // The report window, once View Report has opened it; null before.
  ReportWindow* Report() const { return m_report; }
  // A file is converting: its step has begun and not yet ended.
  bool IsConverting() const { return m_core.IsConverting(); }

  // Ends the dialog; a batch that runs takes no further step, and a file under way is given up,
  // leaving no temporary behind. No thread of the dialog's outlives this call.
  void done(int result) override;

  // The view of the dialog's core.
  void SetText(int id, const std::string& text) override;
  std::string GetText(int id) override;
  void Enable(int id, bool enable) override;
  void SetItems(int id, const std::vector<std::string>& items, int selected) override;
  int Selected(int id) override;
  void SetProgress(int lower, int upper, int position) override;
  void Repaint() override { repaint(); }
  BoxAnswer ShowMessage(const std::string& text, BoxType type) override;
  std::optional<std::string> PickFolder(const std::string& startIn) override;
  std::optional<std::string> PickRecordFile(const std::string& startIn) override;
  std::string OpenFolder(const std::string& folder) override;
  void Post(std::function<void()> task) override;
  void After(unsigned milliseconds, std::function<void()> task) override;
  void Close() override { close(); }
  void ShowReport(const BatchResults* results) override;
  void ReportChanged(const BatchResults* results) override;
  std::string ShowPreview(const std::string& recordFile) override;
  bool HearsSteps() const override;
  void StepEnded() override { emit stepEnded(); }

 signals:
  // A step of a batch has ended: its file is converted, or it ended the batch.
  void stepEnded();

 protected:
  // Opens the window's menu, which stands in for the system menu: Close, the preview of a record
  // file, Keep existing, the output folder and the About box.
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Enter ends the dialog as OK unless a push button has the focus, which it presses.
  void keyPressEvent(QKeyEvent* event) override;
  // A folder dragged onto a path box or its Browse button is taken as if Browse had picked it.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  // Runs the oldest task that Post queued.
  void RunPosted();

 private:
  void OnInitDialog();
  void OnSysCommand(MenuCommand command);

  std::map<int, QWidget*> m_items;
  std::vector<QPointer<QTimer>> m_timers;  // of After: a window that has closed runs none
  QProgressBar* m_progress = nullptr;
  QPointer<ReportWindow> m_report;
  std::map<QObject*, int> m_dropTargets;  // the controls that take a dropped folder
  QIcon m_hIcon;
  ShownTexts m_shown;
  // The tasks of Post, in order: handed over under a lock of the program's own, so that a task
  // made on another thread is whole when the window's thread runs it. A leaf.
  std::mutex m_postedMutex;
  std::deque<std::function<void()>> m_posted;
  // Last: it is made once the controls are there, and gives up its batch while they still are.
  MainDialog m_core;
};

}  // namespace tidewell::ui
