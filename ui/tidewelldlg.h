#pragma once

#include <QDialog>
#include <QEvent>
#include <QIcon>
#include <map>
#include <string>

#include "batch/run_controller.h"
#include "engine/converter_state.h"

class QMenu;
class QProgressBar;
class QTimer;

namespace tidewell::ui {

// The step message of a batch, posted by the dialog to itself.
inline constexpr QEvent::Type WM_CONVERT_NEXT = static_cast<QEvent::Type>(1100);

// The About box: the icon, the program's name and version, and OK.
class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

// The program's main window: the two folder boxes with their Browse buttons, the status line,
// the progress bar, the file line, and Start, Stop and Exit. It is the run controller's window.
class CTidewellDlg : public QDialog, public RunWindow {
  Q_OBJECT

 public:
  // Builds the window from its template and initialises it; `state` outlives the dialog.
  explicit CTidewellDlg(ConverterState& state, QWidget* parent = nullptr);
  ~CTidewellDlg() override;

  // The control of an identifier, or null.
  QWidget* GetDlgItem(int id) const;

  // The window operations of a batch.
  void SetDlgItemText(int id, const std::string& text) override;
  void UpdateWindow() override;
  int AfxMessageBox(const std::string& text, unsigned type) override;
  std::string GetDlgItemText(int id) override;
  void EnableDlgItem(int id, bool enable) override;
  void SetProgressRange(int lower, int upper) override;
  void SetProgressPos(int position) override;
  void PostConvertNext() override;
  void SetTimer(int id, unsigned milliseconds) override;
  void KillTimer(int id) override;

  // Ends the dialog; a batch that runs takes no further step.
  void done(int result) override;

 protected:
  // Hands the step message to the batch; every event then gets its default processing.
  bool event(QEvent* event) override;
  // Opens the window's menu: Close, the preview of a record file, and the About box.
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Enter ends the dialog as OK unless a push button has the focus, which it presses.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool OnInitDialog();
  void OnSysCommand(unsigned nID);
  // Picks a record file and shows its plot in a window of its own.
  void OnPreview();
  void OnBrowseSource();
  void OnBrowseDest();
  void OnExit();
  void OnTimer(int nIDEvent);
  void Browse(int editId);

  std::map<int, QWidget*> m_items;
  QProgressBar* m_progress = nullptr;
  QMenu* m_systemMenu = nullptr;
  QIcon m_hIcon;
  std::map<int, QTimer*> m_timers;
  RunController m_controller;
};

}  // namespace tidewell::ui
